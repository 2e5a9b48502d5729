#pragma once
// Imaris-layout test files written by make_ims.py (Debian's python3-h5py), and the voxel
// values that script puts in them, computed here on our side.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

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

} // namespace LvTest
