#pragma once
// The host's slice pictures: one whole z-plane of a project at the finest level and the same
// plane one level coarser, written as 16-bit PNG files a person can compare with the source
// in any viewer. Every element type is shown the same way: the plane's own lowest value
// black, its highest white (over all channels, non-finite values left out), and the source's
// first row at the top. Files are named by plane index and level, counted from the finest:
// "<name>-z0032-finest.png", "<name>-z0016-half.png".
//
// Thread safety: the host's thread only.

#include <cstdint>
#include <filesystem>
#include <string>

#include <glm/vec3.hpp>

class Raster;
namespace ProjectIO
{
class Project;
}

// The lowest and highest finite value of the raster, over every voxel and channel; false
// when it holds none.
bool ValueRange(const Raster& raster, double& lowest, double& highest);

// The same over the finest level of the project's frame 0, read a slab of one block's depth
// at a time. False when a slab could not be read or the level holds no finite value.
bool FinestValueRange(ProjectIO::Project& project, double& lowest, double& highest);

// The plane (depth 1, any element type, 1 to 4 channels) as a 16-bit picture scaled from its
// own range, rows ordered so that the image writers show row 0 at the top.
Raster PlanePicture(const Raster& plane);

// "finest", "half", "quarter", "eighth", then "1-in-16", "1-in-32"...
std::string LevelName(int stepsFromFinest);

// Writes plane `slice` of the finest level (-1: the middle plane) and the matching plane one
// level coarser (when the pyramid has one) into the folder. `extent` is the volume's size in
// finest voxels when known (the source's); zero: the project's block grid, which may reach
// beyond the volume. False, said on the console, when the plane lies outside the volume or a
// plane could not be read or written. Each picture is "<name>-z<Z>-<level>.png", written over
// a picture of the engine's (an earlier run's) but never over another file: a user's file or
// a link of that name is kept and the picture takes "<name>-z<Z>-<level>_2.png" (the line
// names the file written). Under a RAM limit (bytes; 0: none) a level whose plane and picture
// would take more than half of it gets no picture, said in a line, and the two finest levels that
// fit are pictured instead (a slide larger than the limit is still seen).
bool WritePlanePictures(ProjectIO::Project& project, const std::filesystem::path& folder, const std::string& name,
                        int slice, glm::ivec3 extent = glm::ivec3(0), uint64_t ramLimit = 0);
