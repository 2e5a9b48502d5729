#pragma once
// CompressedBlock: one DVID block as received (its bytes, the voxel offset of its first
// voxel, its edge length, bytes per voxel and encoding) and the rule that decodes it.
// A copyable value; copies share the bytes, which nobody changes, so copies may travel
// between threads freely.

#include <cstdint>
#include <vector>

#include "libs/libdvid-cpp/binarydata.h"

namespace libdvid
{

enum BlockCompression : int32_t
{
    LZ4 = 0,
    JPEG = 1,
    LABEL_CODEC = 2,
    LZ4_LABEL_CODEC = 3,
    GZIP_LABEL_CODEC = 4,
    UNCOMPRESSED = 5,
};

class CompressedBlock
{
public:
    CompressedBlock(BinaryDataPtr data, std::vector<int> offset, size_t blocksize, size_t typesize,
                    BlockCompression compression)
        : m_data(std::move(data)), m_offset(std::move(offset)), m_blocksize(blocksize), m_typesize(typesize),
          m_compression(compression)
    {
    }

    BinaryDataPtr get_data() const { return m_data; }
    const std::vector<int>& get_offset() const { return m_offset; }
    size_t get_blocksize() const { return m_blocksize; }
    size_t get_typesize() const { return m_typesize; }
    BlockCompression get_compression() const { return m_compression; }
    void set_data(BinaryDataPtr data) { m_data = std::move(data); }
    void set_compression(BlockCompression compression) { m_compression = compression; }

    // The block's voxel bytes after its encoding (UNCOMPRESSED shares the data). Raises
    // ErrMsg from the codec, or "Unknown compression type". REQUIRES: data non-null.
    BinaryDataPtr uncompressed_data() const;

private:
    BinaryDataPtr m_data;
    std::vector<int> m_offset;
    size_t m_blocksize;
    size_t m_typesize;
    BlockCompression m_compression;
};

} // namespace libdvid
