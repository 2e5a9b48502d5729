#pragma once
// MarchingCubes holds the routines that turn voxels into surface meshes: the octree addressing
// that finds the blocks a region of interest touches, and the polygonisation of a voxel field.
//
// The polygonisation works on the cube cells between the centres of neighbouring voxels. Each
// cell is split into six tetrahedra around its main diagonal (every cell face then carries the
// diagonal from its lowest to its highest corner, so neighbouring cells agree and the surface
// has no cracks), and each tetrahedron whose corners are partly inside gives one or two
// triangles with a vertex halfway along every edge that joins an inside to an outside centre.
// Voxels beyond the field count as outside: every surface is closed.
//
// Thread safety: pure functions; any thread.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace MarchingCubes
{

// A triangle mesh in the field's voxel coordinates (voxel (x, y, z) fills [x, x + 1] x
// [y, y + 1] x [z, z + 1]): positions, unit normals pointing out of the inside voxels, three
// indices per triangle, counter-clockwise seen from outside.
struct Surface
{
    std::vector<glm::vec3> vertices;
    std::vector<glm::vec3> normals;
    std::vector<uint32_t> indices;
};

// The closed surface around the voxels marked non-zero in inside (one byte per voxel, x
// fastest, then y, then z; size.x * size.y * size.z bytes). Vertices shared by neighbouring
// triangles appear once. A field with no inside voxel, or a size with a component below 1,
// gives an empty surface.
Surface PolygoniseInside(const std::vector<uint8_t>& inside, const glm::ivec3& size);

// The number of the node at level (0: the root) whose cell in the level's grid of 2^level
// nodes per axis is cell, for an octree whose children of n are 8n + 1 to 8n + 8 and child i
// takes the upper half in x when i & 1, in y when i & 2, in z when i & 4.
int64_t NodeAt(const glm::ivec3& cell, int level);

} // namespace MarchingCubes
