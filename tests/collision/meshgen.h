#pragma once
// Procedural triangle meshes for the collision tests, and brute-force answers computed with
// the same triangle tests the walks use, triangle by triangle.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "collision/buildtree.h"
#include "collision/collisionmodel.h"
#include "collision/collisiontypes.h"
#include "collision/trianglesource.h"
#include "collision/triangletests.h"

namespace CollisionTest
{

struct TestMesh
{
    std::vector<float> vertices;
    std::vector<uint32_t> indices;

    uint32_t TriangleCount() const { return uint32_t(indices.size() / 3); }
    glm::vec3 Vertex(uint32_t i) const { return {vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]}; }
    const float* VertexPointer(uint32_t t, int corner) const { return &vertices[3 * indices[3 * t + corner]]; }

    uint32_t AddVertex(const glm::vec3& p)
    {
        vertices.insert(vertices.end(), {p.x, p.y, p.z});
        return uint32_t(vertices.size() / 3 - 1);
    }
    void AddTriangle(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
    {
        indices.insert(indices.end(), {AddVertex(a), AddVertex(b), AddVertex(c)});
    }
    // Orders the corners so that the triangle runs counter-clockwise seen from outside
    // (normal along the outward direction).
    void AddOutward(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, const glm::vec3& outward)
    {
        if (glm::dot(glm::cross(b - a, c - a), outward) >= 0.0f)
            AddTriangle(a, b, c);
        else
            AddTriangle(a, c, b);
    }
    std::vector<int32_t> SignedIndices() const { return {indices.begin(), indices.end()}; }
};

// The cube [-h, h]^3 around centre, 12 triangles facing out.
inline TestMesh Cube(float h = 1.0f, glm::vec3 centre = glm::vec3(0.0f))
{
    TestMesh mesh;
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-1.0f, 1.0f})
        {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            glm::vec3 corner[4];
            const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
            for (int k = 0; k < 4; ++k)
            {
                corner[k][axis] = side * h;
                corner[k][u] = su[k] * h;
                corner[k][v] = sv[k] * h;
                corner[k] += centre;
            }
            glm::vec3 outward(0.0f);
            outward[axis] = side;
            mesh.AddOutward(corner[0], corner[1], corner[2], outward);
            mesh.AddOutward(corner[0], corner[2], corner[3], outward);
        }
    return mesh;
}

// A sphere of the given radius from an icosahedron subdivided `levels` times (20 x 4^levels
// triangles), facing out.
inline TestMesh Icosphere(int levels, float radius = 1.0f)
{
    const float t = (1.0f + std::sqrt(5.0f)) * 0.5f;
    const glm::vec3 v[12] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    const int f[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                          {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                          {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    std::vector<std::array<glm::vec3, 3>> triangles;
    for (const auto& face : f)
        triangles.push_back({glm::normalize(v[face[0]]), glm::normalize(v[face[1]]), glm::normalize(v[face[2]])});
    for (int level = 0; level < levels; ++level)
    {
        std::vector<std::array<glm::vec3, 3>> finer;
        for (const auto& tri : triangles)
        {
            const glm::vec3 ab = glm::normalize(tri[0] + tri[1]);
            const glm::vec3 bc = glm::normalize(tri[1] + tri[2]);
            const glm::vec3 ca = glm::normalize(tri[2] + tri[0]);
            finer.push_back({tri[0], ab, ca});
            finer.push_back({ab, tri[1], bc});
            finer.push_back({ca, bc, tri[2]});
            finer.push_back({ab, bc, ca});
        }
        triangles.swap(finer);
    }
    TestMesh mesh;
    for (const auto& tri : triangles)
        mesh.AddOutward(tri[0] * radius, tri[1] * radius, tri[2] * radius, tri[0] + tri[1] + tri[2]);
    return mesh;
}

// An n x n grid of unit-spaced quads (2 triangles each) in the plane z = height, facing +z,
// spanning [0, n] on x and y, with shared vertices.
inline TestMesh FlatGrid(int n, float height, float spacing = 1.0f)
{
    TestMesh mesh;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            mesh.AddVertex({float(x) * spacing, float(y) * spacing, height});
    auto id = [n](int x, int y) { return uint32_t(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            mesh.indices.insert(mesh.indices.end(), {id(x, y), id(x + 1, y), id(x + 1, y + 1)});
            mesh.indices.insert(mesh.indices.end(), {id(x, y), id(x + 1, y + 1), id(x, y + 1)});
        }
    return mesh;
}

// `count` copies of one triangle.
inline TestMesh Duplicates(int count)
{
    TestMesh mesh;
    const uint32_t a = mesh.AddVertex({0, 0, 0}), b = mesh.AddVertex({1, 0, 0}), c = mesh.AddVertex({0, 1, 0});
    for (int i = 0; i < count; ++i)
        mesh.indices.insert(mesh.indices.end(), {a, b, c});
    return mesh;
}

// Seeded random triangles of size about `size` scattered in the cube [-1, 1]^3 (+ offset).
inline TestMesh RandomSoup(int count, uint32_t seed, float size = 0.1f, glm::vec3 offset = glm::vec3(0.0f))
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> place(-1.0f, 1.0f), jitter(-size, size);
    TestMesh mesh;
    for (int i = 0; i < count; ++i)
    {
        const glm::vec3 p(place(random), place(random), place(random));
        mesh.AddTriangle(p + offset, p + offset + glm::vec3(jitter(random), jitter(random), jitter(random)),
                         p + offset + glm::vec3(jitter(random), jitter(random), jitter(random)));
    }
    return mesh;
}

struct TreeKind
{
    const char* name;
    bool paired;
    bool quantized;
};

inline const TreeKind kTreeKinds[4] = {
    {"full", false, false}, {"paired", true, false}, {"quantized full", false, true}, {"quantized paired", true, true}};

inline Collision::TriangleSource SourceOf(const TestMesh& mesh)
{
    Collision::TriangleSource source;
    source.triangleCount = int32_t(mesh.TriangleCount());
    source.vertexCount = int32_t(mesh.vertices.size() / 3);
    source.SetArrays(mesh.indices.data(), mesh.vertices.data());
    return source;
}

// A build tree over a mesh (which must outlive it).
struct MeshTree
{
    Collision::TriangleSource source;
    Collision::TriangleTreeBuilder builder;
    Collision::BuildTree tree;
    bool built;

    MeshTree(const TestMesh& mesh, uint32_t leafLimit = 1, uint32_t splitRules = 0x22, uint32_t count = ~0u)
        : source(SourceOf(mesh)),
          builder(leafLimit, splitRules, count == ~0u ? mesh.TriangleCount() : count, &source),
          built(tree.Build(&builder))
    {
    }
};

// A model of the given kind over a mesh (which must outlive it).
struct MeshModel
{
    Collision::TriangleSource source;
    Collision::CollisionModel model;
    bool built = false;

    MeshModel(const TestMesh& mesh, const TreeKind& kind, uint32_t splitRules = 0x22) : source(SourceOf(mesh))
    {
        Collision::CollisionModelCreateInfo info;
        info.source = &source;
        info.pairedNodes = kind.paired;
        info.quantized = kind.quantized;
        info.splitRules = splitRules;
        built = model.Build(info);
    }
};

struct BruteRay
{
    std::set<uint32_t> hits;
    // The distinct hit distances: where the ray passes through an edge or a corner of several
    // triangles of a surface that it crosses there, that is one crossing.
    std::set<float> distances;
    float nearest = INFINITY;
};

// Every triangle the ray (or, with maxDistance below FLT_MAX, the segment) hits.
inline BruteRay BruteForceRay(const TestMesh& mesh, const Collision::Ray& ray, bool culling,
                              float maxDistance = 3.4028235e38f)
{
    BruteRay result;
    for (uint32_t t = 0; t < mesh.TriangleCount(); ++t)
    {
        Collision::RayHit hit;
        if (!Collision::RayTriangle(ray.origin, ray.direction, mesh.VertexPointer(t, 0), mesh.VertexPointer(t, 1),
                                    mesh.VertexPointer(t, 2), culling, hit))
            continue;
        if (maxDistance != 3.4028235e38f && !(hit.distance < maxDistance))
            continue;
        result.hits.insert(t);
        result.distances.insert(hit.distance);
        result.nearest = std::min(result.nearest, hit.distance);
    }
    return result;
}

inline std::set<uint32_t> BruteForceSphere(const TestMesh& mesh, const glm::vec3& centre, float squaredRadius)
{
    std::set<uint32_t> touched;
    for (uint32_t t = 0; t < mesh.TriangleCount(); ++t)
        if (Collision::SphereTriangleOverlap(centre, squaredRadius, mesh.VertexPointer(t, 0),
                                             mesh.VertexPointer(t, 1), mesh.VertexPointer(t, 2)))
            touched.insert(t);
    return touched;
}

inline std::set<uint32_t> BruteForceBox(const TestMesh& mesh, const Collision::Box& box)
{
    std::set<uint32_t> touched;
    for (uint32_t t = 0; t < mesh.TriangleCount(); ++t)
        if (Collision::TriangleBoxOverlap(box, mesh.VertexPointer(t, 0), mesh.VertexPointer(t, 1),
                                          mesh.VertexPointer(t, 2)))
            touched.insert(t);
    return touched;
}

} // namespace CollisionTest
