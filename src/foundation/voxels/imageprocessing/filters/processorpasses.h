#pragma once
// The counter's three compute programs done on the processor, voxel for voxel what the programs
// give on a software rasteriser: the convolution ("Convolution.cs"), the jump-flooded distance
// field ("ProcessDF.cs", "DistanceField.cs") and the grid of hill climbers ("Climber.cs"). A
// software rasteriser runs the programs on the processor anyway, one invocation per voxel and
// per climber, at a fraction of what plain loops over the same data cost; a real GPU keeps
// the programs. The filters pick this path when the context's renderer is a software one.
//
// Sameness: each voxel is computed with the same float operations in the same order as the
// program (the convolution's sum runs over the window in the program's order, voxels outside
// the brick adding nothing; the flooding's distances and ties as the program has them), so the
// results equal the programs' byte for byte; the tests compare the two on generated volumes.
//
// Threads: the work of one call is cut into disjoint slabs of the result (z planes, climbers),
// each written by one thread; every thread only reads what the others write after the join.
//
// Thread safety: every function may run on any thread and on several at once (the only shared
// state is the worker group's queue, under its mutex).

#include <cstdint>
#include <functional>
#include <vector>

#include <glm/vec3.hpp>

class Raster;

namespace ProcessorPasses
{

// True when the current context's renderer is a software rasteriser (its GL_RENDERER names
// llvmpipe, softpipe or swrast). Needs a current context; false without one.
bool SoftwareRenderer();

// Runs body(begin, end) over contiguous ranges that cover [0, count) once, on the calling
// thread and a group of worker threads kept for the process (one less than the hardware
// threads); returns when all are done. Ranges are at least `grain` long. Calls from several
// threads at once share the workers; each caller works on its own call's ranges too, so a call
// always finishes.
void ParallelFor(int count, int grain, const std::function<void(int begin, int end)>& body);

// The convolution of one tile. `window` holds the brick's channel as unnormalised integers
// (R8 or R16, the type tells the range) over the box [windowMin, windowMin + window size) of
// brick voxels, which is the tile's reach clipped to the brick; voxels outside it are outside
// the brick. Returns the R8 tile of resultSize: for tile voxel g and p = tileMin + g, 0 when the
// mean over [p - h, p + h] (h = clamp(kernel / 4, 0, 2)) is below the threshold, else
// max(1, round(255 x mean)). An empty raster when the window is neither R8 nor R16.
Raster Convolve(const Raster& window, glm::ivec3 windowMin, glm::ivec3 tileMin, glm::ivec3 resultSize,
                glm::ivec3 kernel, float threshold);
// The box of brick voxels a tile's convolution reads: [tileMin - h, tileMin + resultSize + h)
// clipped to the brick; low is then the window's minimum and high its end.
void ConvolutionReach(glm::ivec3 brickSize, glm::ivec3 tileMin, glm::ivec3 resultSize, glm::ivec3 kernel,
                      glm::ivec3& low, glm::ivec3& high);

// The distance field of a convolved R8 tile, in place: the seeding, the flooding over the
// strides given (distances weighted with voxelSize, whose components must be > 0) and the
// write-back (0 on background and where no seed reached, else 128 + min(round(2d), 127)).
void DistanceField(Raster& tile, glm::vec3 voxelSize, const std::vector<glm::ivec3>& strides);

// The end voxels of the climbers of the program's grid over an R8 distance field: climber c
// (c < size / spacing per axis, spacing taken as at least 1, as the program takes it) starts at
// c x spacing; in the order z, then y, then x outermost. `accepted` receives, per climber, whether its end reads 128 or more.
std::vector<glm::ivec3> ClimbGrid(const Raster& field, glm::ivec3 spacing, std::vector<uint8_t>& accepted);
// The ends of climbers from the given seeds (what HillClimbers::Climb gives for each).
std::vector<glm::ivec3> ClimbFrom(const Raster& field, glm::ivec3 spacing, const std::vector<glm::ivec3>& seeds);

} // namespace ProcessorPasses
