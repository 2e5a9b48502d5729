#include "foundation/meshset/meshrecords.h"

#include <cstring>

#include <glm/geometric.hpp>
#include <lz4.h>

#include "foundation/meshset/surfacemesh.h"
#include "sbframework/sbserialise.h"
#include "sbframework/sbserialisefields.h"

namespace
{

// The largest array a record may decode to; a larger stored size is an error, not an
// allocation.
constexpr int32_t MAX_ARRAY_BYTES = 1 << 30;

bool Decode(const std::vector<uint8_t>& block, int32_t bytes, std::vector<uint8_t>& out)
{
    out.assign(size_t(bytes), 0);
    if (bytes == 0)
        return true;
    return LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                               int(block.size()), bytes) == bytes;
}

} // namespace

bool DecodeMeshGeometry(const MeshGeometryRecord& r, SurfaceMesh& mesh, std::string& error)
{
    if (r.vertexStride < 4 || r.vertexStride > 7 || r.vertexBytes < 0 || r.vertexBytes > MAX_ARRAY_BYTES ||
        r.vertexBytes % (r.vertexStride * 4) != 0)
    {
        error = "bad vertex sizes";
        return false;
    }
    if ((r.indexWidth != 2 && r.indexWidth != 4) || r.indexBytes < 0 || r.indexBytes > MAX_ARRAY_BYTES ||
        r.indexBytes % (r.indexWidth * 3) != 0)
    {
        error = "bad index sizes";
        return false;
    }
    std::vector<uint8_t> vertexBytes, indexBytes;
    if (!Decode(r.vertexData, r.vertexBytes, vertexBytes) || !Decode(r.indexData, r.indexBytes, indexBytes))
    {
        error = "a block does not decode to its stored size";
        return false;
    }
    const size_t stride = size_t(r.vertexStride) * 4;
    const size_t vertexCount = vertexBytes.size() / stride;
    std::vector<glm::vec3> vertices(vertexCount), normals(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v)
    {
        const uint8_t* p = &vertexBytes[v * stride];
        std::memcpy(&vertices[v], p, 12);
        const glm::vec3 n = glm::vec3(int8_t(p[12]), int8_t(p[13]), int8_t(p[14]));
        normals[v] = glm::length(n) > 0.0f ? glm::normalize(n) : glm::vec3(0.0f, 0.0f, 1.0f);
    }
    const size_t indexCount = indexBytes.size() / size_t(r.indexWidth);
    std::vector<uint32_t> indices(indexCount);
    for (size_t i = 0; i < indexCount; ++i)
    {
        if (r.indexWidth == 2)
        {
            uint16_t value;
            std::memcpy(&value, &indexBytes[i * 2], 2);
            indices[i] = value;
        }
        else
            std::memcpy(&indices[i], &indexBytes[i * 4], 4);
        if (indices[i] >= vertexCount)
        {
            error = "an index past the vertices";
            return false;
        }
    }
    mesh.vertices = std::move(vertices);
    mesh.normals = std::move(normals);
    mesh.indices = std::move(indices);
    mesh.UpdateBounds();
    return true;
}

namespace SB
{

void Serialise(FileHandle file, const MeshGeometryRecord& r)
{
    SerialiseFields(file, r.vertexData, r.vertexBytes, r.vertexStride, r.indexData, r.indexBytes, r.indexWidth,
                    r.boundsMin, r.boundsMax);
}

void Deserialise(FileHandle file, MeshGeometryRecord& r)
{
    DeserialiseFields(file, r.vertexData, r.vertexBytes, r.vertexStride, r.indexData, r.indexBytes, r.indexWidth,
                      r.boundsMin, r.boundsMax);
}

} // namespace SB
