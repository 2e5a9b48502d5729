#pragma once
// SWCP::Graph is a skeleton as the readers hand it over (the HDF5 reader's filaments among
// them): root ids, vertices, parent-child edges and free text lines. It is a plain record;
// the skeleton manager takes it over and owns what is made of it. Edges name vertices by id.
//
// Thread safety: a value; no locks.

#include <cstdint>
#include <string>
#include <vector>

namespace SWCP
{

struct Vertex
{
    int64_t id = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    float radius = 0.0f;
    int type = 0;
    bool visited = false;
};

struct Edge
{
    int64_t idParent = 0;
    int64_t idChild = 0;
};

struct Graph
{
    std::vector<int64_t> rootIDs;
    std::vector<Vertex> vertices;
    std::vector<Edge> edges;
    std::vector<std::string> meta;
};

} // namespace SWCP
