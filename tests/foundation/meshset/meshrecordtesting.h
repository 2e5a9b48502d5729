#pragma once
// Mesh geometry records written byte by byte with LZ4 blocks, for the tests that read them.

#include <cstdint>
#include <vector>

#include <lz4.h>

#include "foundation/meshset/meshrecords.h"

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

} // namespace MeshRecordTesting
