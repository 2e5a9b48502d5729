/*
 * Passes each question, setting and read on to one shared reader, or answers with a fixed value
 * when the pointer is null. The null test is repeated in every forwarding method, so a provider
 * can be queried before anything has been opened. Nothing is cached here: each call reaches the
 * reader again, and its answer can change when another copy alters a setting.
 */
#include "foundation/voxels/dataprovider.h"

#include <utility>

DataProvider::DataProvider() = default;

DataProvider::DataProvider(IReaderPtr reader) : m_reader(std::move(reader)) {}

DataProvider::DataProvider(const DataProvider& other) = default;

DataProvider& DataProvider::operator=(const DataProvider& other)
{
    // The base is assigned by name because a hand-written operator does not copy it on its own;
    // without this call the base's state would stay that of the old provider.
    m_reader = other.m_reader;
    IReader::operator=(other);
    return *this;
}

DataProvider::~DataProvider() = default;

// Without a reader every question has a neutral answer: nothing to read, nothing to tell.

Raster DataProvider::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_reader ? m_reader->ReadBlock(offset, size, frame) : Raster();
}

glm::ivec3 DataProvider::GetSize() const
{
    return m_reader ? m_reader->GetSize() : glm::ivec3(0);
}

int DataProvider::GetFrameCount() const
{
    return m_reader ? m_reader->GetFrameCount() : 0;
}

ProjectIO::DataType DataProvider::GetDataType() const
{
    return m_reader ? m_reader->GetDataType() : ProjectIO::UINT8;
}

ProjectIO::Channels DataProvider::GetChannelsCount() const
{
    return m_reader ? m_reader->GetChannelsCount() : static_cast<ProjectIO::Channels>(0);
}

bool DataProvider::HasSupportOfArbitraryReads() const
{
    return m_reader && m_reader->HasSupportOfArbitraryReads();
}

uint64_t DataProvider::GetBytesPerVoxel() const
{
    return m_reader ? m_reader->GetBytesPerVoxel() : 0;
}

uint64_t DataProvider::GetDataSizeForBlock(glm::ivec3 size) const
{
    return m_reader ? m_reader->GetDataSizeForBlock(size) : 0;
}

int DataProvider::GetResolutionLayersCount() const
{
    return m_reader ? m_reader->GetResolutionLayersCount() : 0;
}

float DataProvider::GetSampleMagnitude() const
{
    return m_reader ? m_reader->GetSampleMagnitude() : 0.0f;
}

void DataProvider::SetSampleMagnitude(float magnitude)
{
    if (m_reader)
        m_reader->SetSampleMagnitude(magnitude);
}

std::vector<std::string> DataProvider::GetChannelNames()
{
    return m_reader ? m_reader->GetChannelNames() : std::vector<std::string>();
}

std::vector<int> DataProvider::GetIncludedChannels() const
{
    // The list comes from the wrapped reader, not from the one the base carries.
    return m_reader ? m_reader->GetIncludedChannels() : std::vector<int>();
}

void DataProvider::SetIncludedChannels(const std::vector<int>& channels)
{
    // Without a reader the setting is dropped, not kept for a reader assigned later.
    if (m_reader)
        m_reader->SetIncludedChannels(channels);
}

HDF5Reader* DataProvider::GetNativeHDF5Reader()
{
    return m_reader ? m_reader->GetNativeHDF5Reader() : nullptr;
}

Raster DataProvider::ReadBlockAtResolution(glm::ivec3 offset, glm::ivec3 size, int frame, int level)
{
    return m_reader ? m_reader->ReadBlock(offset, size, frame, level) : Raster();
}

glm::vec3 DataProvider::GetVoxelDimensions() const
{
    // The neutral voxel size is one, not zero. The reader's non-const method can be called here
    // because a const provider does not make the object it points to const.
    return m_reader ? m_reader->GetVoxelDimensions() : glm::vec3(1.0f);
}

IReaderPtr DataProvider::GetReader()
{
    return m_reader;
}

bool DataProvider::Valid() const
{
    return m_reader != nullptr;
}
