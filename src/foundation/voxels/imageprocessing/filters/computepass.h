#pragma once
// The steps the counter's compute passes share: the kernel of a tile in voxels of its brick's
// level, work-group counts, image bindings, the barrier after a dispatch and the read-back of
// a grid into a raster. Only this folder's filters and climbers use it.
//
// Thread safety: the GL steps on the thread that owns the GL context; KernelInBrick anywhere.

#include <cstdint>

#include <glm/vec3.hpp>

class Raster;
class VoxelGrid;

namespace SB
{
class Shader;
}

namespace ComputePass
{

// The kernel in voxels of a brick whose voxels are levelScale finest voxels wide:
// max(kernel, levelScale) / levelScale per axis, truncated (at least 1).
glm::ivec3 KernelInBrick(glm::vec3 kernel, glm::vec3 levelScale);
// Groups of 4 x 4 x 4 covering size: ceil(size / 4) per axis.
glm::ivec3 Groups(glm::ivec3 size);
// Fetches a compute program from the shader cache and makes it current; null (reported by
// the cache) when it does not build.
SB::Shader* UseProgram(const char* file);
// Binds level 0 of the grid's texture, layered, as an image of the unit.
void BindImage(uint32_t unit, const VoxelGrid& grid, uint32_t access, uint32_t format);
// Unbinds image units 1 and 2 (the ones the counter's programs use).
void UnbindImages();
// Dispatches the groups, then the barrier for texture updates and image access.
void Dispatch(glm::ivec3 groups);
// Reads level 0 of the grid into the raster (sizes must match; format and type as GL names
// them: GL_RED / GL_RGBA, GL_UNSIGNED_BYTE / GL_UNSIGNED_SHORT). False when they do not.
bool ReadBack(const VoxelGrid& grid, Raster& raster, uint32_t format, uint32_t type);

} // namespace ComputePass
