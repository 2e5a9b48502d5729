#pragma once
// The stored records of a project's surface meshes (docs/mesh-records.md has the byte
// layouts): the geometry ("meshes::<mesh>": interleaved vertex array and triangle index
// array, each one raw LZ4 block, with their sizes before compression, the vertex stride, the
// index width and the box of the positions), the bounding box ("meshBoundingBoxes::<mesh>"),
// the material texture ("meshMaterials::<mesh>"), the collision tree ("meshCollision::<mesh>")
// and the review record of a mesh tag.
// Also the block coding of those arrays and the names of the mesh keys.
//
// Thread safety: plain values and pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "sbframework/sbfilesystem/filehandle.h"

// The review state of one mesh tag, shared by its mesh manager (GetMeshMap), every mesh that
// carries the tag, the mesh set (the record under review) and the review markers: the tag's
// name, its grade (0 unreviewed, 1 good, 2 bad) and the seconds spent reviewing it.
struct MeshTagRecord
{
    std::string name;
    int32_t grade = 0;
    float reviewTime = 0.0f;
};

// A missing record reads as the default: indexWidth -1, no geometry.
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

struct MeshBoundingBox
{
    glm::vec3 boundsMin = glm::vec3(0.0f);
    glm::vec3 boundsMax = glm::vec3(0.0f);
};

// The combined texture of a mesh's materials, one layer per material. textureData: int32
// stored size (-1: raw payload), int32 raw size, then the payload; empty without texture.
struct MeshMaterialRecord
{
    int32_t dataType = 0; // Raster::DataType
    int32_t width = 0;
    int32_t height = 0;
    int32_t layerCount = 0;
    std::vector<uint8_t> textureData;
    std::vector<glm::vec3> colors; // written empty
};

namespace MeshRecords
{

// The index width rule: at most this many indices are kept, uploaded and stored as 16-bit.
constexpr int32_t MAX_16BIT_INDICES = 65534;
// The widest vertex numbering a 16-bit index reaches.
constexpr int64_t MAX_16BIT_VERTICES = 65536;
// Bytes per index of a mesh: 2 when the index count allows it and every vertex can be named by
// a 16-bit index, else 4 (a small index array over many vertices would wrap).
inline int IndexWidth(int64_t indexCount, int64_t vertexCount)
{
    return indexCount <= MAX_16BIT_INDICES && vertexCount <= MAX_16BIT_VERTICES ? 2 : 4;
}
// The largest array a record may decode to; a larger stored size is an error, not an
// allocation.
constexpr int32_t MAX_ARRAY_BYTES = 1 << 30;

// "<prefix><name>" record keys of one mesh.
constexpr const char* GEOMETRY = "meshes::";
constexpr const char* BOX = "meshBoundingBoxes::";
constexpr const char* META = "meshMeta::";
constexpr const char* COLOR = "meshColors::";
constexpr const char* TAGS = "meshSpecificTags::";
constexpr const char* MATERIAL = "meshMaterials::";
constexpr const char* TRANSFORM = "meshTransform::";
constexpr const char* COLLISION = "meshCollision::";
// Project keys.
constexpr const char* SET_TRANSFORM = "meshTransform";
constexpr const char* TAG_LIST = "meshTags";
constexpr const char* TAG_OPACITY = "tagOpacities::";

// The mesh name of a full key listed under a full prefix: the rest of the key after the
// prefix (a name may hold ':'); the key itself when it does not start with the prefix.
std::string NameAfterPrefix(const std::string& key, const std::string& prefix);

// One raw LZ4 block of the bytes with the high-compression coder at level 9.
std::vector<uint8_t> CompressBlock(const void* bytes, size_t size);
// Decodes a block that must give exactly size bytes (0 to MAX_ARRAY_BYTES); false otherwise.
bool DecodeBlock(const std::vector<uint8_t>& block, int32_t size, std::vector<uint8_t>& out);
// The same into size bytes at out, which must have room for them.
bool DecodeBlockInto(const std::vector<uint8_t>& block, int32_t size, void* out);
// Whether the record's sizes hold together: stride 4 to 7, width 2 or 4, sizes in range and
// whole vertices and triangles. Reason in error otherwise.
bool CheckGeometry(const MeshGeometryRecord& record, std::string& error);

// The texture blob of a material: the raster's bytes in one LZ4 block (default coder) when
// that is smaller, else stored raw (stored size -1). compressed tells which.
std::vector<uint8_t> EncodeTexture(const void* bytes, size_t size, bool& compressed);
// Decodes a blob to exactly expectedSize bytes: the header must give that raw size, a raw
// payload must hold it whole, a block must consume exactly its stored size. False otherwise.
bool DecodeTexture(const std::vector<uint8_t>& blob, size_t expectedSize, std::vector<uint8_t>& out,
                   std::string& error);

// The collision record: a mesh's picking tree kept beside its geometry, so that a load takes
// it instead of building it. Version 1 is the only layout written and read.
constexpr uint32_t COLLISION_VERSION = 1;
// What a tree is built over: the fingerprint (XXH3, 64 bits) of the positions (three float32
// per vertex) followed by the triangle indices (three int32 per triangle).
uint64_t TreeInputHash(const std::vector<float>& positions, const std::vector<int32_t>& indices);
// The record of a tree in its stored form (Collision::QuantizedPairedBoxTree::Store) built
// over inputs of the given fingerprint and triangle count.
std::string EncodeCollision(uint64_t inputHash, uint32_t triangleCount, const std::vector<uint8_t>& tree);
// The tree's stored form out of a record, for inputs of the given fingerprint and triangle
// count. The record is untrusted: false, with the reason in error, for another version, other
// inputs, a header or block that does not hold together, or a tree whose own fingerprint
// differs. The form itself is checked again when the tree is restored.
bool DecodeCollision(std::string_view record, uint64_t inputHash, uint32_t triangleCount, std::vector<uint8_t>& tree,
                     std::string& error);

} // namespace MeshRecords

namespace SB
{
void Serialise(FileHandle file, const MeshGeometryRecord& record);
void Deserialise(FileHandle file, MeshGeometryRecord& record);
void Serialise(FileHandle file, const MeshBoundingBox& box);
void Deserialise(FileHandle file, MeshBoundingBox& box);
void Serialise(FileHandle file, const MeshMaterialRecord& record);
void Deserialise(FileHandle file, MeshMaterialRecord& record);
} // namespace SB
