#pragma once
// Imaris-layout test files written by make_ims.py (Debian's python3-h5py), and the voxel
// values that script puts in them, computed here on our side, with the check of a box read
// back against them.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

namespace LvTest
{

// Writes the file of that kind ("main", "thin", "gaps") and voxel type ("u1", "u2", "u4",
// "f4"); true when the script succeeded.
inline bool MakeIms(const std::filesystem::path& path, const std::string& kind, const std::string& type)
{
    const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_MAKE_IMS + " '" + path.string() + "' " +
                                kind + " " + type;
    return std::system(command.c_str()) == 0;
}

// The value the script stores at voxel (x, y, z) of level L, time point t, channel c.
inline double ImsVoxel(const std::string& type, int x, int y, int z, int level, int t, int c)
{
    const int64_t v = (x + 3 * y + 7 * z + 11 * c + 13 * t + 17 * level) % 251;
    if (type == "u2")
        return static_cast<double>(v * 257);
    if (type == "u4")
        return static_cast<double>(static_cast<uint32_t>(v * 16843009LL));
    if (type == "f4")
        return static_cast<double>(v) + 0.5;
    return static_cast<double>(v);
}

// Voxel (x, y, z) of one channel of a raster, whatever its element type.
inline double VoxelAt(const Raster& raster, int x, int y, int z, int channel, int channels)
{
    const uint64_t element = raster.GetBytesPerVoxel() / static_cast<uint64_t>(channels);
    const uint8_t* row = const_cast<Raster&>(raster).GetScanLinePtr(y, z);
    const uint8_t* at = row + (static_cast<uint64_t>(x) * channels + channel) * element;
    const int t = raster.GetDataType();
    if (t >= Raster::RF && t <= Raster::RGBAF)
    {
        float f;
        std::memcpy(&f, at, 4);
        return f;
    }
    if (element == 1)
        return *at;
    if (element == 2)
    {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// Voxels of the box that differ from the file's values inside the level's extent, or from
// zero outside it.
inline int ImsMismatches(const Raster& raster, const std::string& type, glm::ivec3 offset, glm::ivec3 size,
               glm::ivec3 extent, int level, int t, const std::vector<int>& channels)
{
    int wrong = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const glm::ivec3 p = offset + glm::ivec3(x, y, z);
                const bool inside = p.x >= 0 && p.y >= 0 && p.z >= 0 && p.x < extent.x && p.y < extent.y &&
                                    p.z < extent.z;
                for (size_t c = 0; c < channels.size(); ++c)
                {
                    const double expected =
                        inside ? LvTest::ImsVoxel(type, p.x, p.y, p.z, level, t, channels[c]) : 0.0;
                    if (VoxelAt(raster, x, y, z, static_cast<int>(c), static_cast<int>(channels.size())) != expected)
                        ++wrong;
                }
            }
    return wrong;
}

} // namespace LvTest
