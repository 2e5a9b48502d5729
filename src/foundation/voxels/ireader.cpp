/*
 * Supplies the fallback behaviour a format reader inherits when it overrides only the pure virtual
 * operations. The size figures are computed through the virtual type and channel getters, so they
 * follow whatever the derived reader reports. The channel selection is the only state: it is
 * stored here, and applying it to reads is left to the reader.
 */
#include "foundation/voxels/ireader.h"

#include <cstdio>

#include "sbframework/sbassert.h"

IReader::~IReader() = default;

std::string VoxelSizeTakenLine(const std::string& source, const std::string& axis, double value,
                               const std::string& from, const std::string& unit)
{
    // %g writes at most six significant digits, so any double fits in 32 characters: 0.25 becomes
    // "0.25".
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    // The joining word inside the axis text picks the verb: "x and y" gives "take", "z" gives
    // "takes".
    const bool several = axis.find(" and ") != std::string::npos;
    return source + ": the file gives no " + axis + " size; " + axis + (several ? " take " : " takes ") + text + " " +
           unit + ", " + from + ".";
}

Raster IReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int level)
{
    return ReadBlock(offset, size, frame);
}

glm::vec3 IReader::GetVoxelDimensions(std::string unit)
{
    return glm::vec3(0.0f);
}

glm::vec3 IReader::GetVoxelDimensions()
{
    return glm::vec3(1.0f);
}

bool IReader::HasSupportOfArbitraryReads() const
{
    return false;
}

uint64_t IReader::GetBytesPerVoxel() const
{
    const ProjectIO::Channels channels = GetChannelsCount();
    return Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), channels));
}

uint64_t IReader::GetDataSizeForBlock(glm::ivec3 size) const
{
    // The width is rounded up to a multiple of 4 voxels (not bytes), so the figure is never
    // below the byte size of a block of that size.
    const uint64_t width = (static_cast<uint64_t>(static_cast<uint32_t>(size.x)) + 3) & ~uint64_t(3);
    // GetBytesPerVoxel comes first and is 64 bits wide, so the whole product is computed in 64
    // bits. A 5 x 3 x 2 block of 2-byte voxels counts as 8 wide: 2 * 8 * 2 * 3 = 96 bytes, against
    // 60 of actual samples.
    return GetBytesPerVoxel() * width * static_cast<uint32_t>(size.z) * static_cast<uint32_t>(size.y);
}

int IReader::GetResolutionLayersCount() const
{
    return 1;
}

float IReader::GetSampleMagnitude() const
{
    LVASSERT(false, "Sampling not supported for this reader.");
    return 0.0f;
}

void IReader::SetSampleMagnitude(float magnitude)
{
    LVASSERT(false, "Sampling not supported for this reader.");
}

std::vector<std::string> IReader::GetChannelNames()
{
    // The count is asked again after each name: a reader's channel count may follow its
    // selection.
    std::vector<std::string> names;
    // Names count from 1 while the loop asks the virtual getter, so a reader with no channels gets
    // an empty list.
    for (int channel = 1; channel <= static_cast<int>(GetChannelsCount()); ++channel)
        names.push_back("Channel " + std::to_string(channel));
    return names;
}

std::vector<int> IReader::GetIncludedChannels() const
{
    return m_includedChannels;
}

void IReader::SetIncludedChannels(const std::vector<int>& channels)
{
    if (&channels != &m_includedChannels)
        m_includedChannels = channels;
}

HDF5Reader* IReader::GetNativeHDF5Reader()
{
    return nullptr;
}
