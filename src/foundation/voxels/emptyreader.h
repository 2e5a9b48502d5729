#pragma once
// EmptyReader is a volume of a given size, channel count, element type and frame count whose
// every block is zero: it stands in where a data source is needed but no data exist. Any
// box may be read (offset and frame are ignored; the block has the requested size).
//
// Thread safety: immutable after construction; any thread may read it.

#include "foundation/voxels/ireader.h"

class DataProvider;

class EmptyReader : public IReader
{
public:
    // Size (0, 0, 0), one channel, UINT8, one frame.
    EmptyReader();
    EmptyReader(glm::ivec3 size, ProjectIO::Channels channels, ProjectIO::DataType dataType, int frames);

    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;

private:
    glm::ivec3 m_size{0, 0, 0};
    ProjectIO::Channels m_channels = ProjectIO::SingleChannel;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int m_frameCount = 1;
};

// A provider over a new EmptyReader with those values, or the defaults.
DataProvider OpenEmptyReader(glm::ivec3 size, ProjectIO::Channels channels, ProjectIO::DataType dataType,
                             int frames);
DataProvider OpenEmptyReader();
