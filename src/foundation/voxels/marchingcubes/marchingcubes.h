#pragma once
// MarchingCubes turns painted masks, labels and intensity regions of a volume into closed
// triangle meshes, block by block:
//
// - Block geometry: octree node boxes in coordinates normalised to the volume (the volume is
//   the unit box), the smallest node that holds a region, the region in a node's coordinates
//   with the region faces that cut through it, and the seven neighbours on a node's positive
//   side with the one-voxel slab each adds to a block. Nodes are numbered breadth-first: the
//   root is 0, the children of n are 8n + 1 + c, bit 0 of c the upper x half, bit 1 the upper
//   y half, bit 2 the upper z half.
// - The mask raster pass (RenderMaskRaster): one dispatch of the "Mask" compute program
//   decides per voxel of a block what the march sees (docs/mask-programs.md).
// - Marching: the classic marching-cubes tables, every vertex at the midpoint of a cube edge.
//   Vertices are keyed by a number unique to each edge of the level's grid, so blocks can be
//   marched in any order on any thread and welded without seams by the merge. Within a block
//   a cube emits only the edges that start at its own lowest corner, plus those on the far
//   faces of the block's cube range.
// - After the last block: merge (optionally simplified by MeshSimplifier and split into
//   connected components), smoothing, normals, and the scale into the project's space.
//
// Cube corners (bit b of a cube index = corner b inside): 0 (x, y, z), 1 (x, y+1, z),
// 2 (x+1, y+1, z), 3 (x+1, y, z), 4 to 7 the same at z+1. Triangles wind counter-clockwise
// seen from outside.
//
// Thread safety: every function is reentrant; the marches of different blocks may run at
// once into one MarchingCubesResults (AddBlockResult locks it). RenderMaskRaster REQUIRES the
// thread that owns the GL context. ClipRoiToNode and RenderMaskRaster read settings.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "foundation/voxels/marchingcubes/marchingcubesmesh.h"

class Raster;
class VoxelGrid;
namespace SB
{
class Shader;
}

namespace MarchingCubes
{

// An axis-aligned box, minimum then maximum corner.
struct Box
{
    glm::vec3 min = glm::vec3(0.0f);
    glm::vec3 max = glm::vec3(1.0f);
};

// A slab cut out of a neighbour block: its size, and where it goes in the grown raster.
struct Slab
{
    glm::ivec3 size = glm::ivec3(0);
    glm::ivec3 placement = glm::ivec3(0);
};

// Bit e set when edge e joins an inside and an outside corner.
extern const int EdgeTable[256];
// Up to five triangles per cube index as edge triples, ended by -1.
extern const int TriangleTable[256][16];
// The two corners of each edge, and the edge's start point and axis (0 x, 1 y, 2 z).
extern const int EdgeCorners[12][2];
extern const int EdgeStart[12][3];
extern const int EdgeAxis[12];

// The number of the node at level (0: the root) whose cell in that level's grid of 2^level
// nodes per axis is cell.
int64_t NodeAt(const glm::ivec3& cell, int level);

// --- Block geometry ------------------------------------------------------------------------

// The child's half of the box on each axis (upper where its bit is set). REQUIRES 0 <= child < 8.
Box SplitBox(const Box& box, int child);
// The smallest node, at most maxDepth deep, whose box contains the region on every axis; its
// number and depth through the out-parameters. A region across the volume's centre gives the
// root.
Box FindEnclosingNode(const Box& region, int maxDepth, uint32_t& node, int32_t& depth);
// False when the boxes are apart on some axis; boxes that only touch overlap.
bool BoxesOverlap(const Box& a, const Box& b);
// The region in the node's own [0, 1] coordinates (clamped); faces: lower x, y, z then upper
// x, y, z, each set when the setting "watertight" is on and that region face lies within the
// node's extent on its axis (all false otherwise).
Box ClipRoiToNode(const Box& region, const Box& node, float nodeSize, bool faces[6]);
// The node at the same depth beside node in direction (0 +x, 1 +y, 2 +z, 3 +x+y, 4 +x+z,
// 5 +y+z, 6 +x+y+z); -1 for the root, a direction outside 0 to 6, or the volume's border.
int64_t GetNeighborNode(int64_t node, int direction);
// The one-voxel slab that the neighbour in direction adds to a block of blockSize voxels.
Slab GetBorderSlab(const glm::ivec3& blockSize, int direction);
// Per axis, the cube range of a block: from ceil(blockSize x local minimum) to the integer
// part of blockSize x local maximum (local: ClipRoiToNode's result).
void CubeRange(const glm::ivec3& blockSize, const Box& local, int range[6]);

// --- Mask raster pass ----------------------------------------------------------------------

// Runs the "Mask" program once over the raster (a block with its one-voxel border) and reads
// the result back into it: flag mode (splitById false) a non-zero first byte of the meshed
// channel of every voxel inside, label mode each voxel's 16-bit label (an RHF raster comes
// back tagged R16). range: the region's lower and upper face per axis in raster voxels, -1
// where no face lies in the block. Settings: "positiveMask". False, with the raster left as
// it was, when the program is not built (nothing would be classified).
bool RenderMaskRaster(Raster& raster, SB::Shader& program, const VoxelGrid& maskGrid, const int range[6],
                      const Box& region, const Box& block, int channel, int bytesPerChannel, bool splitById,
                      bool cullOnly, bool maskType);

// --- Marching ------------------------------------------------------------------------------

// The unique number of the grid edge that starts at point p along axis, in a level grid of
// dimX x dimY x dimZ voxels (points run to dimX and dimY inclusive).
uint64_t EdgeKey(uint32_t px, uint32_t py, uint32_t pz, int axis, int dimX, int dimY);
// The midpoint of that edge between the voxel centres (voxel centres at +0.5).
glm::vec3 EdgeMidpoint(uint32_t px, uint32_t py, uint32_t pz, int axis);

// Emits one cube (its global lowest corner) into the block result; rangeEnd is the global end
// of the block's cube range (far-face edges are emitted by the last cubes).
void TriangulateCube(MarchingCubesBlockResult& block, int cubeIndex, const glm::uvec3& cube,
                     const glm::ivec3& gridSize, const glm::uvec3& rangeEnd);
// Marches the cubes range[0..2] <= c < range[3..5] of a flag raster (the byte at
// x x bytesPerVoxel + channelByteOffset of each row non-zero inside) into slot 1. REQUIRES the
// raster holds the voxels up to the range end inclusive.
void MarchFlagRaster(const Raster& raster, const int range[6], const glm::ivec3& offset, const glm::ivec3& gridSize,
                     MarchingCubesResults& results, int channelByteOffset);
// The same over a 16-bit label raster once per label (1 to 65535), each into its own slot.
void MarchLabelRaster(const Raster& raster, const int range[6], const glm::ivec3& offset, const glm::ivec3& gridSize,
                      const std::vector<uint16_t>& labels, MarchingCubesResults& results);
// Moves one block result into a slot (1-based) under the store's mutex.
void AddBlockResult(MarchingCubesResults& results, MarchingCubesBlockResult&& block, uint16_t slot);

// Welds the slot's block results into one mesh, vertices numbered in ascending edge key
// order; with components, every connected component of at least 100 vertices and 100
// triangles is listed.
std::shared_ptr<MarchingCubesMesh> MergeResults(const MarchingCubesResults& results, bool components, uint16_t slot);
// The same, simplified to about a third of its triangles before components are found.
std::shared_ptr<MarchingCubesMesh> MergeAndSimplifyResults(const MarchingCubesResults& results, bool components,
                                                          uint16_t slot);
// One mesh per listed component, in the order of componentRoots.
std::vector<std::shared_ptr<MarchingCubesMesh>> SplitComponents(const MarchingCubesMesh& mesh);
// Per vertex the sorted distinct vertices it shares a triangle with.
std::vector<std::set<uint64_t>> BuildVertexNeighbors(const MarchingCubesMesh& mesh);
// Passes of averaging each vertex with its neighbours.
void SmoothMesh(MarchingCubesMesh& mesh, int passes);
// Area-weighted vertex normals into the normal words.
void ComputeNormals(MarchingCubesMesh& mesh);
// Every position through the matrix (column-major); the bounds grow to the new positions when
// updateBounds is set.
void TransformMesh(MarchingCubesMesh& mesh, const glm::mat4& matrix, bool updateBounds);

} // namespace MarchingCubes
