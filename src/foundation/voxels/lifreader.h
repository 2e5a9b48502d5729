#pragma once
// LIFReader reads image stacks from LIF container files: a small header, an XML description
// in UTF-16LE, then raw memory blocks of voxel data, one per frame. The XML gives the
// container version (the width of each block's size field), the channels (counted, at most
// four are read; the last one's "Resolution" decides the element type), the first three
// dimensions (size and physical "Length" along x, y, z) and the time stamps (counted as
// frames). OpenLIF (readerfactory.h) builds, opens and wraps one in a DataProvider.
//
// Where each sample lies inside a frame's block is taken from the "BytesInc" attributes of
// the dimension and channel descriptions when the XML gives them; otherwise the block holds,
// slice by slice, the planes of every channel in turn. Every plane read is checked against
// the bytes the block really holds.
//
// Nothing read from the file is trusted: a header length, a block size or a name length
// beyond the bytes present, an unsupported container version, no channels, no dimensions or
// a plane larger than the whole file make the open fail with a logged error, and a reader
// whose open failed describes an empty volume (size 0, no channels) and reads invalid
// rasters. A frame without a memory block and a box outside the volume read as an invalid
// raster with a logged error, never as other bytes of the file.
//
// Thread safety: OpenFile must complete before the first read. ReadBlock may run on several
// threads at once; the reads share the file's position and are serialised by the reader's
// lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"
#include "foundation/voxels/readerfactory.h"
#include "sbframework/sbfilesystem/filehandle.h"

class LIFReader : public IReader
{
public:
    LIFReader();
    LIFReader(const LIFReader&) = delete;
    LIFReader& operator=(const LIFReader&) = delete;
    ~LIFReader() override;

    // Opens and describes the file. Problems are logged, nothing is thrown; Opened tells the
    // outcome.
    void OpenFile(const std::string& path);
    bool Opened() const { return m_opened; }

    using IReader::ReadBlock;
    // Any box inside the volume; every channel (the selection is not applied).
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    // Length along each axis over its number of elements, in the unit of the file's "Length"
    // (metres in the files the microscopes write).
    glm::vec3 GetVoxelDimensions() override;
    // The voxel size in micrometres, unit "\xB5m" (the micro sign in Latin-1, as the readers
    // hand units over), converted from the dimensions' "Unit" attribute (m, mm, um, nm; metres
    // when the file names none). A unit of another kind is handed over as the file writes it,
    // with GetVoxelDimensions unchanged.
    glm::vec3 GetPhysicalVoxelSize(std::string& unit) const;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    int GetResolutionLayersCount() const override;

private:
    struct Block
    {
        uint64_t position = 0;
        uint64_t size = 0;
    };

    bool Describe(const std::string& xml, uint64_t fileSize);
    bool ReadMemoryBlocks(uint64_t fileSize);
    // Whether a block of that size holds every sample up to the voxel `last`.
    bool BlockHolds(uint64_t blockSize, glm::ivec3 last) const;
    void Reset();

    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int m_channelCount = 0;
    int m_frameCount = 0;
    glm::ivec3 m_size{0, 0, 0};
    glm::vec3 m_voxelSize{0.0f, 0.0f, 0.0f};
    // The "Unit" attribute of the first dimension; empty when the file names none.
    std::string m_lengthUnit;
    SB::FileHandle m_file;
    int m_version = 0;
    bool m_opened = false;
    // Bytes per sample, and the byte steps of one sample along x, y, z and of each channel.
    uint64_t m_sampleBytes = 0;
    uint64_t m_step[3] = {0, 0, 0};
    std::vector<uint64_t> m_channelStart;
    // Non-empty memory blocks by number, in file order.
    std::map<int, Block> m_blocks;
    std::mutex m_mutex;
};

// The openers the registry installs for READER_FORMAT_LIF.
ReaderOpeners LIFReaderOpeners();
