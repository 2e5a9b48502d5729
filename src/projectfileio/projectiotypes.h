#pragma once
// The element type and channel count of a project's voxels, and their pairing with the
// voxel layouts of Raster. Volume sources describe their voxels with this pair; every raster
// operation that depends on the element type or the channel count derives them through
// RasterTypeToDataTypeAndChannel.
//
// Thread safety: plain values and pure functions.

#include <cstdint>

#include "foundation/voxels/raster.h"

namespace ProjectIO
{

// The type of one channel. The values are stored in blocks files and published to scripts.
enum DataType : int32_t
{
    UINT8 = 0,
    UINT16 = 1,
    UINT32 = 2,
    HALF_FLOAT = 3,
    FLOAT = 4,
};

// The number of channels of a voxel, 1 to 4.
enum Channels : int32_t
{
    SingleChannel = 1,
    TwoChannels = 2,
    ThreeChannels = 3,
    FourChannels = 4,
};

// UINT8 with 1 to 4 channels gives R8, RG8, RGB8, RGBA8; UINT16 R16 to RGBA16; UINT32 R32 to
// RGBA32; FLOAT RF to RGBAF; HALF_FLOAT RHF to RGBAHF. Any other pair gives -1, which has 0
// bytes per voxel.
inline Raster::DataType DataTypeAndChannelToRasterType(DataType dataType, Channels channels)
{
    const int c = static_cast<int>(channels);
    if (c < 1 || c > 4)
        return static_cast<Raster::DataType>(-1);
    switch (dataType)
    {
    case UINT8:
        return static_cast<Raster::DataType>(Raster::R8 + 3 * (c - 1));
    case UINT16:
        return static_cast<Raster::DataType>(Raster::R16 + 3 * (c - 1));
    case UINT32:
        return static_cast<Raster::DataType>(Raster::R32 + 3 * (c - 1));
    case FLOAT:
        return static_cast<Raster::DataType>(Raster::RF + (c - 1));
    case HALF_FLOAT:
        return static_cast<Raster::DataType>(Raster::RHF + (c - 1));
    }
    return static_cast<Raster::DataType>(-1);
}

// The inverse for the raster types 0 to 19; both outputs are written. Any other value gives
// -1 for both (no element type, no channel count).
inline void RasterTypeToDataTypeAndChannel(Raster::DataType type, DataType& dataType, Channels& channels)
{
    const int t = static_cast<int>(type);
    if (t >= Raster::R8 && t <= Raster::RGBA32)
    {
        dataType = static_cast<DataType>(t % 3);
        channels = static_cast<Channels>(t / 3 + 1);
    }
    else if (t >= Raster::RF && t <= Raster::RGBAF)
    {
        dataType = FLOAT;
        channels = static_cast<Channels>(t - Raster::RF + 1);
    }
    else if (t >= Raster::RHF && t <= Raster::RGBAHF)
    {
        dataType = HALF_FLOAT;
        channels = static_cast<Channels>(t - Raster::RHF + 1);
    }
    else
    {
        dataType = static_cast<DataType>(-1);
        channels = static_cast<Channels>(-1);
    }
}

} // namespace ProjectIO
