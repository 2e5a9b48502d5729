#pragma once
// The stored geometry of a surface mesh ("meshes::<mesh>" in the project's store): the
// interleaved vertex array and the triangle index array, each one raw LZ4 block, with their
// sizes before compression, the vertex stride, the index width and the box of the positions.
// docs/metadata-archive.md lists the keys; this header is the record's layout.
//
// Thread safety: plain values and pure functions.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "sbframework/sbfilesystem/filehandle.h"

class SurfaceMesh;

// The review state of one mesh of a project, shared by its mesh manager (GetMeshMap), the
// mesh set (the mesh under review) and the review markers: the mesh's label, its grade
// (0 unreviewed, 1 good, 2 bad) and the seconds spent reviewing it.
struct MeshRecord
{
    std::string label;
    int32_t grade = 0;
    float reviewTime = 0.0f;
};

struct MeshGeometryRecord
{
    std::vector<uint8_t> vertexData; // LZ4 block of vertexBytes bytes
    int32_t vertexBytes = 0;         // vertex count x vertexStride x 4
    int32_t vertexStride = 4;        // 4-byte words per vertex: 4, 5 (colours), 6 (uv) or 7
    std::vector<uint8_t> indexData;  // LZ4 block of indexBytes bytes
    int32_t indexBytes = 0;          // index count x indexWidth
    int32_t indexWidth = -1;         // 2 or 4; -1: no geometry (a missing record)
    glm::vec3 boundsMin = glm::vec3(0.0f);
    glm::vec3 boundsMax = glm::vec3(0.0f);
};

// Fills the mesh's vertices, normals, indices and box from the record. Each vertex is x, y, z
// float32 and a word whose first three bytes are the normal (signed, unit normal x 127). The
// sizes are checked against the stride, the width and the bytes the blocks decode to, and
// every index against the vertex count; false with the reason otherwise (the mesh unchanged).
bool DecodeMeshGeometry(const MeshGeometryRecord& record, SurfaceMesh& mesh, std::string& error);

namespace SB
{
void Serialise(FileHandle file, const MeshGeometryRecord& record);
void Deserialise(FileHandle file, MeshGeometryRecord& record);
} // namespace SB
