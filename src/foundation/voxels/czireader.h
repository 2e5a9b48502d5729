#pragma once
// CZIReader reads CZI files: a sequence of segments (file header, XML metadata, sub-block
// directory, sub-blocks), each opened by a 32-byte header naming its kind. OpenFile reads the
// file header, the XML metadata (sizes, channels, time points, pixel type, voxel distances,
// tiling) and the sub-block directory once, checking every position, count and size against
// the bytes present; ReadBlock places the overlapping part of every sub-block of the
// requested frame and channels into one zero-filled raster per channel. OpenCZI
// (readerfactory.h) builds, opens and wraps one in a DataProvider.
//
// Sub-blocks are described by their dimension entries taken by letter (X, Y, Z, C, T; a
// missing Z is one slice, a missing C channel 0, a missing T time point 0). A sub-block holds
// its slices one after the other, each of rows of X samples; the stored plane is presented
// mirrored top to bottom as a whole (stored row y of the plane is row SizeY - 1 - y), so
// tiles keep their places. Compressed and pyramid (down-scaled) sub-blocks are skipped with a
// warning; only uncompressed pixel data is read. Where sub-blocks overlap, the later one in
// directory order wins.
//
// A file that cannot be opened, does not start with a file-header segment, lacks the
// directory or metadata position, or whose metadata or directory does not fit the bytes
// present makes OpenFile return false; such a reader describes an empty volume and reads
// invalid rasters.
//
// Thread safety: OpenFile must complete before the first read. ReadBlock may run on several
// threads at once; the file reads share one position and are serialised by the reader's
// lock, while the output rasters are made before it and combined after it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"
#include "foundation/voxels/readerfactory.h"
#include "sbframework/sbfilesystem/filehandle.h"

namespace pugi
{
class xml_document;
}

// The kind of a segment from its identifier (a zero-terminated text of at most 16 bytes):
// "ZISRAWFILE" 0, "ZISRAWDIRECTORY" 1, "ZISRAWSUBBLOCK" 2, "ZISRAWMETADATA" 3,
// "ZISRAWATTACH" 4, "ZISRAWATTDIR" 5, "DELETED" 6 (the eighth byte must end the text),
// anything else 7.
int GetCZISegmentType(const char* identifier);

// The XML of the metadata segment at that file position. A segment of another kind prints
// "WARNING: wrong metadata position." and is read all the same. Null when the segment's
// header or its XML does not fit the bytes present; a text that does not parse gives an empty
// or partial document.
std::shared_ptr<pugi::xml_document> ReadCZIMetadata(SB::FileHandle file, int64_t position);

class CZIReader : public IReader
{
public:
    CZIReader();
    CZIReader(const CZIReader&) = delete;
    CZIReader& operator=(const CZIReader&) = delete;
    ~CZIReader() override;

    // True when the file was opened and described.
    bool OpenFile(const std::string& path);
    bool IsTiled() const { return m_isTiled; }

    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    // The metadata's "Distance" of X, Y and Z (metres) times 10^7; 0 where the file gives none.
    glm::vec3 GetVoxelDimensions() override;
    // The same distances in micrometres, unit "\xB5m" (the micro sign in Latin-1, as the
    // readers hand units over).
    glm::vec3 GetPhysicalVoxelSize(std::string& unit) const;
    ProjectIO::DataType GetDataType() const override;
    // The number of included channels, at most 4; 0 before a successful open.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    std::vector<std::string> GetChannelNames() override;

private:
    // One readable sub-block: its box, channel, time point and where its pixels start.
    struct SubBlock
    {
        glm::ivec3 start{0, 0, 0};
        glm::ivec3 extent{1, 1, 1};
        int channel = 0;
        int timePoint = 0;
        uint64_t dataPosition = 0;
    };

    bool Describe(const pugi::xml_document& metadata);
    bool ReadDirectory(int64_t position);

    std::vector<std::string> m_channelNames;
    int m_channelsCount = 0;
    int m_frameCount = 0;
    glm::ivec3 m_size{0, 0, 0};
    glm::vec3 m_voxelDimensions{0.0f, 0.0f, 0.0f};
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    bool m_isTiled = false;
    bool m_opened = false;
    SB::FileHandle m_file;
    std::vector<SubBlock> m_subBlocks;
    std::mutex m_mutex;
};

// The openers the registry installs for READER_FORMAT_CZI.
ReaderOpeners CZIReaderOpeners();
