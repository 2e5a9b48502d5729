/*
 * Answers every query from values fixed at construction and builds each block on request, so no
 * voxel storage is held however large the declared size.
 */
#include "foundation/voxels/emptyreader.h"

#include <memory>

#include "foundation/voxels/dataprovider.h"

EmptyReader::EmptyReader() = default;

// The values are stored unchecked, so a negative size or a zero frame count is reported back as
// given.
EmptyReader::EmptyReader(glm::ivec3 size, ProjectIO::Channels channels, ProjectIO::DataType dataType, int frames)
    : m_size(size), m_channels(channels), m_dataType(dataType), m_frameCount(frames)
{
}

Raster EmptyReader::ReadBlock(glm::ivec3, glm::ivec3 size, int)
{
    // The raster type comes from the same fields the getters report, so blocks match the declared
    // format; size is not compared with m_size.
    return Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(m_dataType, m_channels), size);
}

glm::ivec3 EmptyReader::GetSize() const
{
    return m_size;
}

int EmptyReader::GetFrameCount() const
{
    return m_frameCount;
}

ProjectIO::DataType EmptyReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels EmptyReader::GetChannelsCount() const
{
    return m_channels;
}

bool EmptyReader::HasSupportOfArbitraryReads() const
{
    return true;
}

DataProvider OpenEmptyReader(glm::ivec3 size, ProjectIO::Channels channels, ProjectIO::DataType dataType, int frames)
{
    return DataProvider(std::make_shared<EmptyReader>(size, channels, dataType, frames));
}

// The volume's size is zero here, yet ReadBlock still returns blocks of the requested size.
DataProvider OpenEmptyReader()
{
    return DataProvider(std::make_shared<EmptyReader>());
}
