#pragma once
// Mesh geometry records written byte by byte with LZ4 blocks, for the tests that read them.

#include <cstdint>
#include <cstring>
#include <vector>

#include <lz4.h>

#include <memory>
#include <string>

#include <glm/common.hpp>

#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"

namespace MeshRecordTesting
{

inline std::vector<uint8_t> Block(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> block(size_t(LZ4_compressBound(int(bytes.size()))));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(bytes.data()),
                                          reinterpret_cast<char*>(block.data()), int(bytes.size()), int(block.size()));
    block.resize(size_t(size));
    return block;
}

template <typename T> inline void Append(std::vector<uint8_t>& bytes, T value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

// A tetrahedron: corners (0,0,0), (2,0,0), (0,3,0), (0,0,4); normals stored as bytes.
inline MeshGeometryRecord Tetrahedron()
{
    const float corners[4][3] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}};
    const int8_t normals[4][3] = {{-73, -73, -73}, {127, 0, 0}, {0, 127, 0}, {0, 0, 127}};
    std::vector<uint8_t> vertices;
    for (int v = 0; v < 4; ++v)
    {
        for (float c : corners[v])
            Append(vertices, c);
        for (int8_t n : normals[v])
            Append(vertices, n);
        Append(vertices, uint8_t(0)); // texture slot
    }
    std::vector<uint8_t> indices;
    for (uint16_t i : {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3})
        Append(indices, i);
    MeshGeometryRecord r;
    r.vertexData = Block(vertices);
    r.vertexBytes = int32_t(vertices.size());
    r.vertexStride = 4;
    r.indexData = Block(indices);
    r.indexBytes = int32_t(indices.size());
    r.indexWidth = 2;
    r.boundsMax = glm::vec3(2, 3, 4);
    return r;
}

// A closed axis-aligned box mesh (stride 4, outward corner normals, 16-bit indices) with its
// bounding box and triangle query, appended clear.
inline std::shared_ptr<SurfaceMesh> BoxMesh(const std::string& name, const glm::vec3& low, const glm::vec3& high)
{
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->SetAppended(false);
    std::vector<float> vertices;
    for (int k = 0; k < 8; ++k)
    {
        const glm::vec3 corner((k & 1) ? high.x : low.x, (k & 2) ? high.y : low.y, (k & 4) ? high.z : low.z);
        vertices.insert(vertices.end(), {corner.x, corner.y, corner.z});
        const int8_t n[4] = {int8_t((k & 1) ? 73 : -73), int8_t((k & 2) ? 73 : -73), int8_t((k & 4) ? 73 : -73), 0};
        float word;
        std::memcpy(&word, n, 4);
        vertices.push_back(word);
    }
    mesh->SetVertices(std::move(vertices), 4);
    // Two triangles per face, wound counter-clockwise seen from outside.
    mesh->SetIndices16({0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                        2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
    mesh->SetBoundingBox(low, high);
    mesh->RebuildTriangleQuery(false);
    return mesh;
}

} // namespace MeshRecordTesting
