#pragma once
// Builds rasters from value lists and reads them back, row padding handled.

#include <cstring>
#include <vector>

#include "foundation/voxels/raster.h"

namespace VoxelTest
{

// A raster of the type and size whose channel values, voxel by voxel (x fastest), are
// `values` (as many as width * height * depth * channels).
template <typename T> Raster Make(Raster::DataType type, glm::ivec3 size, const std::vector<T>& values)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    const size_t rowValues = raster.GetScanLineSize() / sizeof(T);
    size_t next = 0;
    for (int z = 0; z < size.z; ++z)
    {
        for (int y = 0; y < size.y; ++y)
        {
            std::memcpy(raster.GetScanLinePtr(y, z), values.data() + next, rowValues * sizeof(T));
            next += rowValues;
        }
    }
    return raster;
}

// The channel values of every voxel, x fastest, without row padding.
template <typename T> std::vector<T> Values(const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    const size_t rowValues = raster.GetScanLineSize() / sizeof(T);
    std::vector<T> values(rowValues * size.y * size.z);
    size_t next = 0;
    for (int z = 0; z < size.z; ++z)
    {
        for (int y = 0; y < size.y; ++y)
        {
            std::memcpy(values.data() + next, raster.GetScanLinePtr(y, z), rowValues * sizeof(T));
            next += rowValues;
        }
    }
    return values;
}

} // namespace VoxelTest
