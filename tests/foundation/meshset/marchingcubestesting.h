#pragma once
// Shared by the marching-cubes tests: flag rasters of a field cut into blocks with their
// one-voxel border, marching a whole field block by block, and the measures of a mesh
// (open edges, Euler characteristic, area, enclosed volume).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>

#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/raster.h"

namespace MarchingCubesTest
{

// Whether global voxel (x, y, z) is inside.
using Field = std::function<bool(int, int, int)>;

// The block at offset with its border on the positive faces, as an R8 flag raster; voxels
// beyond the volume are outside (as a missing neighbour gives zero voxels).
inline Raster FlagBlock(const Field& inside, const glm::ivec3& offset, const glm::ivec3& block,
                        const glm::ivec3& volume)
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, block + 1);
    for (int z = 0; z <= block.z; ++z)
        for (int y = 0; y <= block.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x <= block.x; ++x)
            {
                const glm::ivec3 g = offset + glm::ivec3(x, y, z);
                row[x] = glm::all(glm::lessThan(g, volume)) && inside(g.x, g.y, g.z) ? 1 : 0;
            }
        }
    return raster;
}

// Marches every block of a volume cut into blocks (the grid padded to whole blocks), in the
// order given (block numbers x fastest; empty: in order), into slot 1.
inline void MarchField(const Field& inside, const glm::ivec3& volume, const glm::ivec3& block,
                       MarchingCubesResults& results, std::vector<int> order = {})
{
    const glm::ivec3 blocks = (volume + block - 1) / block;
    const int count = blocks.x * blocks.y * blocks.z;
    if (order.empty())
        for (int i = 0; i < count; ++i)
            order.push_back(i);
    const glm::ivec3 grid = blocks * block;
    for (int i : order)
    {
        const glm::ivec3 cell(i % blocks.x, (i / blocks.x) % blocks.y, i / (blocks.x * blocks.y));
        const glm::ivec3 offset = cell * block;
        const int range[6] = {0, 0, 0, block.x, block.y, block.z};
        MarchingCubes::MarchFlagRaster(FlagBlock(inside, offset, block, volume), range, offset, grid, results, 0);
    }
}

struct Measures
{
    uint64_t openEdges = 0;
    int64_t euler = 0;
    double area = 0.0;
    double volume = 0.0;
};

// Open edges: directed edges without their reverse, or used more than once.
inline Measures Measure(const MarchingCubesMesh& mesh)
{
    Measures m;
    std::map<std::pair<uint64_t, uint64_t>, int> directed;
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const uint64_t* v = &mesh.indices[3 * t];
        for (int j = 0; j < 3; ++j)
            ++directed[{v[j], v[(j + 1) % 3]}];
        const glm::dvec3 a(mesh.vertices[v[0]].position), b(mesh.vertices[v[1]].position),
            c(mesh.vertices[v[2]].position);
        m.area += 0.5 * glm::length(glm::cross(b - a, c - a));
        m.volume += glm::dot(a, glm::cross(b, c)) / 6.0;
    }
    uint64_t undirected = 0;
    for (const auto& [edge, count] : directed)
    {
        const auto reverse = directed.find({edge.second, edge.first});
        if (count != 1 || reverse == directed.end() || reverse->second != 1)
            ++m.openEdges;
        if (edge.first < edge.second || reverse == directed.end())
            ++undirected;
    }
    m.euler = int64_t(mesh.vertexCount) - int64_t(undirected) + int64_t(mesh.triangleCount);
    return m;
}

// Writes the mesh for marchingcubespeers.py: uint64 vertex and triangle counts, float32
// positions, uint64 indices.
inline void WriteMesh(const MarchingCubesMesh& mesh, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&mesh.vertexCount), 8);
    out.write(reinterpret_cast<const char*>(&mesh.triangleCount), 8);
    for (const MarchingCubesMesh::Vertex& v : mesh.vertices)
        out.write(reinterpret_cast<const char*>(&v.position), 12);
    out.write(reinterpret_cast<const char*>(mesh.indices.data()), std::streamsize(mesh.indices.size() * 8));
}

} // namespace MarchingCubesTest
