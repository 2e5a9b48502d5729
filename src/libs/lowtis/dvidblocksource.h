#pragma once
// DVIDBlockSource: where the slice fetcher gets the blocks of one DVID data instance. It
// works out which blocks a grid of sample points touches (SelectBlocks), fetches them by
// lists of block coordinates where the instance allows it and otherwise as one bounding box
// (FetchBlocks), and asks the server to prefetch blocks (PrefetchBlocks). Down-scaled
// levels of instances other than "labelarray" are separate instances named "<name>_<level>".
//
// The constructor talks to the server three times (repository, block size, metadata) and
// raises libdvid::DVIDException or libdvid::ErrMsg when it cannot. A fetched block keeps the
// encoding it was actually sent in.
//
// Thread safety: none; the source owns one node service, so one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/libdvid-cpp/compressedblock.h"

namespace libdvid
{
class DVIDNodeService;
}

namespace lowtis
{

struct DVIDFetchConfig;

class DVIDBlockSource
{
public:
    explicit DVIDBlockSource(const DVIDFetchConfig& config);
    virtual ~DVIDBlockSource();

    // The blocks (without data) that sizes[0] × sizes[1] × sizes[2] samples from start along
    // the three axes touch, each once, in the order the samples first reach them.
    std::vector<libdvid::CompressedBlock> SelectBlocks(const std::vector<int>& sizes, const std::vector<int>& start,
                                                       const std::vector<double>& axis1,
                                                       const std::vector<double>& axis2,
                                                       const std::vector<double>& axis3) const;
    // Fills the data of the given blocks at the level; blocks the server lacks keep none.
    virtual void FetchBlocks(std::vector<libdvid::CompressedBlock>& blocks, int scale);
    virtual void PrefetchBlocks(const std::vector<libdvid::CompressedBlock>& blocks, int scale);
    // The blocks of one axis-aligned box (moved out to block boundaries).
    std::vector<libdvid::CompressedBlock> FetchBox(const std::vector<unsigned int>& sizes,
                                                   const std::vector<int>& offset, int scale);

    uint64_t GetBlockSize() const { return m_blockSize[0]; }
    libdvid::BlockCompression GetCompression() const { return m_compression; }
    const std::string& GetTypeName() const { return m_typeName; }
    int GetMaxScale() const { return m_maxScale; }

private:
    std::string ScaledName(int scale) const;
    std::vector<int> BlockCoordinates(const std::vector<libdvid::CompressedBlock>& blocks) const;

    uint64_t m_bytesPerVoxel;
    uint64_t m_blockSize[3] = {0, 0, 0};
    libdvid::BlockCompression m_compression = libdvid::LZ4;
    int m_maxScale = 0;
    bool m_specificSupported = false;
    std::string m_instanceName;
    std::string m_typeName;
    bool m_useSpecific;
    std::unique_ptr<libdvid::DVIDNodeService> m_service;
};

} // namespace lowtis
