#pragma once
// Block access over a project octree: free functions that read a project's volume without
// knowing its tree. They locate the block of a level that holds a point, compute where a
// block lies, read an arbitrary box of a level into one raster, and take the largest byte of
// a region. Conversion (image fragments), mask export and statistics, the project-extractor
// reader and the front end use them.
//
// The tree: K is the project's arity (GetTreeK): 8 for an octree, 4 for a quadtree that splits
// only x and y (its z extent stays one block). Level 0 is the whole volume in one block; level
// L covers it with 2^L blocks per axis; the finest level is the pyramid height. Nodes are
// numbered level by level from the root (children of n are K n + 1 ... K n + K), so level L
// starts at node (K^L - 1) / (K - 1). A node's index within its level, written in base K,
// has L digits, the most significant being the child taken below the root; in a digit bit 0
// selects the upper half in x, bit 1 in y, bit 2 (octrees) in z.
//
// Coordinates: positions, sizes and offsets are in voxels of the level concerned; at level L
// the volume spans 2^L x block size voxels per axis (in z one block size when K is 4).
//
// Thread safety: every function runs on the calling thread and may be called from any
// thread; the project guards itself. Asynchronous reads happen on the project's block
// readers while the caller polls its cache; synchronous reads run on the calling thread under
// a reservation of the project's memory budget and may wait for that budget.

#include <cstdint>
#include <functional>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

namespace ProjectIO
{
class Project;
}

// One located block: its voxels (invalid when the block could not be read) and the voxel
// position of its first voxel within its level.
struct Block
{
    Raster raster;
    glm::vec3 offset = glm::vec3(0.0f);
};

// Called for every piece of a box: the block it comes from, the piece (cropped from the
// block), the piece's start and end inside the block and the sample point that found the
// block. Returning false ends the walk.
using BlockBoxVisitor =
    std::function<bool(Block& block, Raster& piece, glm::vec3& start, glm::vec3& end, glm::vec3& samplePoint)>;

// The voxel offset, within its level, of the block with that index within the level. Level
// 0 (and any level below 1) gives (0, 0, 0). The frame is not used.
glm::vec3 GetBlockOffset(ProjectIO::Project project, uint32_t frame, int level, int index);

// The block of the level that holds the point (block coordinates of a negative component are
// resolved as 0). Synchronous: read on the calling thread under a reservation of the
// project's budget. Otherwise the project's cache is asked (queuing a background read) until
// the block arrives; the wait ends with an invalid raster when the project stops serving
// blocks or the block has not arrived within 30 seconds. A level outside the pyramid gives
// an invalid raster at once.
Block GetBlockByPoint(ProjectIO::Project project, uint32_t frame, int level, const glm::vec3& point, bool synchronous);

// Walks the blocks that a box of the level overlaps, z slowest, and hands each non-empty piece
// to the visitor. Samples step one block size from the box's position, so every overlapping
// block is visited once. Returns false when the visitor stopped the walk, else true (also when
// blocks could not be read; their pieces are skipped).
bool ReadBoxFromBlocks(ProjectIO::Project project, int frame, int level, const glm::vec3& position,
                       const glm::vec3& size, bool synchronous, const BlockBoxVisitor& visitor);

// The box (size truncated to whole voxels) as one raster of the project's voxel type with all
// its channels. Parts outside the volume, or whose blocks could not be read, are zero. A box
// with no voxels gives an invalid raster.
Raster GetCustomBlock(ProjectIO::Project project, int frame, int level, const glm::vec3& position,
                      const glm::vec3& size, bool synchronous = false);
// GetCustomBlock into the caller's raster (of the project's voxel type, sized as the box):
// the pieces read are placed, every other voxel keeps its value. For a caller reading many
// boxes into one buffer.
void ReadBoxInto(ProjectIO::Project project, int frame, int level, const glm::vec3& position, const glm::vec3& size,
                 bool synchronous, Raster& result);

// The largest byte at rowStride * (z * height + y) + x for z in [from.z, to.z), y in
// [from.y, to.y) and x in [from.x, to.x), where x counts bytes within a row (meant for R8
// rasters). The region is limited to the raster; 0 when it is empty.
uint8_t GetMaxValue(const Raster& raster, const glm::ivec3& from, const glm::ivec3& to);
