// The host's slice pictures (see slicepictures.h).

#include "slicepictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <glm/common.hpp>
#include <glm/gtc/packing.hpp>

#include "capture/saveimage.h"
#include "console.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/checkedwrite.h"

namespace fs = std::filesystem;

namespace
{

// Copies the bytes instead of casting the pointer, so a value may lie at any address without
// breaking alignment or aliasing rules.
template <typename T> T Element(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Widens one channel value to double, which holds each of these types exactly, 32-bit integers
// included, so one scaling path serves them all. Half floats are read as their 16 bits and
// unpacked.
double ElementValue(ProjectIO::DataType element, const uint8_t* p)
{
    switch (element)
    {
    case ProjectIO::UINT8:
        return *p;
    case ProjectIO::UINT16:
        return Element<uint16_t>(p);
    case ProjectIO::UINT32:
        return Element<uint32_t>(p);
    case ProjectIO::FLOAT:
        return Element<float>(p);
    case ProjectIO::HALF_FLOAT:
        return glm::unpackHalf1x16(Element<uint16_t>(p));
    }
    return 0.0;
}

// The plane's extent at `steps` levels above the finest: an octree halves every axis, a
// quadtree only x and y; a half voxel at the border counts.
glm::ivec3 LevelExtent(glm::ivec3 extent, int treeK, int steps)
{
    // Adding divisor - 1 before dividing rounds up: an extent of 5 gives (5 + 1) / 2 = 3 one level
    // up and (5 + 3) / 4 = 2 two levels up.
    const int divisor = 1 << steps;
    const glm::ivec3 halved = (extent + glm::ivec3(divisor - 1)) / divisor;
    return treeK == 4 ? glm::ivec3(halved.x, halved.y, extent.z) : halved;
}

} // namespace

// Scans the raster row by row. The outputs are overwritten even when the result is false: with no
// finite value they stay at +infinity and -infinity, which PlanePicture relies on.
bool ValueRange(const Raster& raster, double& lowest, double& highest)
{
    const glm::ivec3 size = raster.GetSize();
    ProjectIO::DataType element;
    ProjectIO::Channels channelCount;
    ProjectIO::RasterTypeToDataTypeAndChannel(raster.GetDataType(), element, channelCount);
    const int channels = static_cast<int>(channelCount);
    lowest = HUGE_VAL;
    highest = -HUGE_VAL;
    if (!raster.Valid() || channels < 1 || channels > 4)
        return false;
    // Bytes of one channel, not of the voxel: a three-channel 16-bit voxel has 6 / 3 = 2.
    const size_t elementBytes = raster.GetBytesPerVoxel() / static_cast<size_t>(channels);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* line = raster.GetScanLinePtr(y, z);
            // Channels lie interleaved in a row, so walking size.x * channels elements visits each
            // channel of each voxel.
            for (int x = 0; x < size.x * channels; ++x)
            {
                const double v = ElementValue(element, line + static_cast<size_t>(x) * elementBytes);
                if (std::isfinite(v))
                {
                    lowest = std::min(lowest, v);
                    highest = std::max(highest, v);
                }
            }
        }
    // Still +infinity against -infinity when nothing finite was found, hence false; a raster of
    // one constant value has both equal and counts as a range.
    return lowest <= highest;
}

bool FinestValueRange(ProjectIO::Project& project, double& lowest, double& highest)
{
    const glm::ivec3 extent = project.GetProjectDimensionsInUnitVoxels();
    // At least 1, since the loop below steps by it and would not advance on zero.
    const int depth = std::max(project.GetBlockSize().z, 1);
    // Levels are numbered from the coarsest up, so the pyramid height is the index of the finest
    // one.
    const int finest = project.GetPyramidHeight();
    lowest = HUGE_VAL;
    highest = -HUGE_VAL;
    for (int z = 0; z < extent.z; z += depth)
    {
        // The last slab is cut to what remains: 100 planes at a depth of 64 are read as 64 and
        // then 36.
        const Raster slab = GetCustomBlock(project, 0, finest, glm::vec3(0.0f, 0.0f, float(z)),
                                           glm::vec3(extent.x, extent.y, std::min(depth, extent.z - z)), true);
        double low = 0.0, high = 0.0;
        if (!slab.Valid())
            return false;
        // A slab of nothing but non-finite values adds nothing and is no failure, unlike a slab
        // that could not be read.
        if (ValueRange(slab, low, high))
        {
            lowest = std::min(lowest, low);
            highest = std::max(highest, high);
        }
    }
    return lowest <= highest;
}

// Maps the plane linearly onto 0 to 65535, with one range shared by the channels so that their
// proportions hold. An invalid plane or a channel count outside 1 to 4 gives an empty Raster.
Raster PlanePicture(const Raster& plane)
{
    const glm::ivec3 size = plane.GetSize();
    ProjectIO::DataType element;
    ProjectIO::Channels channelCount;
    ProjectIO::RasterTypeToDataTypeAndChannel(plane.GetDataType(), element, channelCount);
    const int channels = static_cast<int>(channelCount);
    if (!plane.Valid() || channels < 1 || channels > 4 || size.z < 1)
        return Raster();
    const size_t elementBytes = plane.GetBytesPerVoxel() / static_cast<size_t>(channels);
    double lowest = HUGE_VAL, highest = -HUGE_VAL;
    ValueRange(plane, lowest, highest);
    static const Raster::DataType sixteen[] = {Raster::R16, Raster::RG16, Raster::RGB16, Raster::RGBA16};
    Raster picture = Raster::ConstructEmpty(sixteen[channels - 1], glm::ivec3(size.x, size.y, 1));
    // A plane of one value, or with no finite value, has no span to divide by; scale 0 turns it
    // black. A plane from 0 to 255 gets 65535 / 255 = 257, so 128 is stored as 32896.
    const double scale = highest > lowest ? 65535.0 / (highest - lowest) : 0.0;
    for (int y = 0; y < size.y; ++y)
    {
        // The image writers put the raster's last row at the top of the image.
        uint8_t* out = picture.GetScanLinePtr(size.y - 1 - y, 0);
        const uint8_t* in = plane.GetScanLinePtr(y, 0);
        for (int x = 0; x < size.x * channels; ++x)
        {
            const double v = ElementValue(element, in + static_cast<size_t>(x) * elementBytes);
            // Non-finite values become black here, because clamp passes a NaN through and lround
            // has no defined result for it.
            const double scaled = std::isfinite(v) ? std::clamp((v - lowest) * scale, 0.0, 65535.0) : 0.0;
            const uint16_t stored = static_cast<uint16_t>(std::lround(scaled));
            std::memcpy(out + 2 * static_cast<size_t>(x), &stored, 2);
        }
    }
    return picture;
}

std::string LevelName(int stepsFromFinest)
{
    static const char* const names[] = {"finest", "half", "quarter", "eighth"};
    if (stepsFromFinest >= 0 && stepsFromFinest < 4)
        return names[stepsFromFinest];
    // From the fifth level on the name is the reduction per axis, 4 giving 1 << 4 = "1-in-16"; the
    // cap at 30 keeps the shift within an int.
    return "1-in-" + std::to_string(1 << std::min(stepsFromFinest, 30));
}

// Walks from the finest level to coarser ones, at each working out the size and memory, then
// reading, scaling and writing one plane, until two are pictured or the levels run out. A failed
// read or write returns at once and leaves a picture already written in place.
bool WritePlanePictures(ProjectIO::Project& project, const fs::path& folder, const std::string& name, int slice,
                        glm::ivec3 extent, uint64_t ramLimit)
{
    const int height = project.GetPyramidHeight();
    const int treeK = project.GetTreeK();
    // One axis below 1 is enough to discard the given extent as a whole.
    if (glm::any(glm::lessThan(extent, glm::ivec3(1))))
        extent = project.GetProjectDimensionsInUnitVoxels();
    // Any negative slice means the middle: 65 planes give plane 32. The index counts planes of the
    // finest level.
    const int z = slice < 0 ? extent.z / 2 : slice;
    if (z >= extent.z)
    {
        std::fprintf(stderr, "lumivox-host: --slice %d: the volume has %d planes (0 to %d)\n", slice, extent.z,
                     extent.z - 1);
        return false;
    }
    // A plane read takes its voxels, its 16-bit picture as much again for each of their bytes per
    // channel's two, and the image writer's copy of the picture.
    const uint64_t voxelBytes = Raster::GetBytesPerVoxel(
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount()));
    const uint64_t pictureVoxel = 2 * uint64_t(project.GetChannelCount());
    std::vector<std::string> unpictured;
    int pictured = 0;
    for (int steps = 0; steps <= height && pictured < 2; ++steps)
    {
        const glm::ivec3 size = LevelExtent(extent, treeK, steps);
        if (ramLimit == 0 && steps > 1)
            break;
        // Widened to 64 bits before multiplying, as a large slide's plane overflows an int. One
        // 8-bit channel costs 1 + 2 * 2 = 5 bytes a voxel: 20000 x 20000 needs 1907 MiB and is
        // skipped under a 1 GiB limit, while its half level needs 476 MiB, fits the allowed 512
        // and is pictured.
        const uint64_t needed = uint64_t(size.x) * uint64_t(size.y) * (voxelBytes + 2 * pictureVoxel);
        if (ramLimit != 0 && needed > ramLimit / 2)
        {
            unpictured.push_back(LevelName(steps) + " (" + std::to_string(size.x) + " x " + std::to_string(size.y) +
                                 ", " + std::to_string(needed >> 20) + " MiB)");
            continue;
        }
        ++pictured;
        // A quadtree keeps all planes at each level, so the index stays; in an octree it halves
        // with each step, 33 becoming 16 at the half level.
        const int plane = treeK == 4 ? z : std::min(z >> steps, size.z - 1);
        // Steps count down from the finest level while the read wants a level index, hence height
        // - steps; origin and size are in that level's own voxels.
        const Raster box = GetCustomBlock(project, 0, height - steps, glm::vec3(0.0f, 0.0f, float(plane)),
                                          glm::vec3(size.x, size.y, 1), true);
        if (!box.Valid())
        {
            std::fprintf(stderr, "lumivox-host: plane %d of the %s level could not be read\n", plane,
                         LevelName(steps).c_str());
            return false;
        }
        char file[64];
        // The number is the plane's index within its own level, so the two pictures of an octree
        // slice usually carry different numbers.
        std::snprintf(file, sizeof(file), "-z%04d-%s", plane, LevelName(steps).c_str());
        // The host names the picture: a file of that name that is not one of the engine's
        // pictures (a user's, a link) is kept, and the picture takes the next free name.
        std::set<fs::path> claimed;
        const fs::path path = SB::ClaimOwnName(folder, name + file, ".png", claimed, IsOwnPng);
        if (path.empty())
        {
            std::fprintf(stderr, "lumivox-host: %s is a file of the user's, and so are the names after it\n",
                         (folder / (name + file + std::string(".png"))).c_str());
            return false;
        }
        if (!WritePngFile(PlanePicture(box), path.string(), SB::Location::WorkingDir, false))
        {
            std::fprintf(stderr, "lumivox-host: %s could not be written\n", path.c_str());
            return false;
        }
        HostLine("wrote %s (plane %d of %d, %s level, %d x %d, the plane's lowest value black, its highest white)",
                 path.c_str(), plane, size.z, LevelName(steps).c_str(), size.x, size.y);
    }
    // Skipped levels are reported but are no failure: the result is true even when no level fitted
    // the limit.
    if (!unpictured.empty())
    {
        std::string levels;
        for (const std::string& level : unpictured)
            levels += (levels.empty() ? "" : ", ") + level;
        HostLine("no picture of the %s level(s): a plane and its picture would take more than half the RAM limit "
                 "of %llu MiB",
                 levels.c_str(), static_cast<unsigned long long>(ramLimit >> 20));
    }
    return true;
}
