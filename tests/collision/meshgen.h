#pragma once
// Procedural triangle meshes for the collision tests, and brute-force answers computed with
// the same triangle tests the walks use, triangle by triangle.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <string>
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

// Triangles from a seeded integer generator (xorshift32), coordinates on a 2^-16 grid in
// [-1, 1) scaled by `scale` and moved by `offset`: the same floats on every platform, unlike
// the standard distributions. With `flat`, every z is offset.z.
inline TestMesh PortableSoup(int count, uint32_t seed, float scale = 1.0f, glm::vec3 offset = glm::vec3(0.0f),
                             bool flat = false)
{
    uint32_t state = seed != 0 ? seed : 1u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float(int32_t(state >> 15) - 65536) * (1.0f / 65536.0f);
    };
    TestMesh mesh;
    for (int i = 0; i < count; ++i)
    {
        glm::vec3 corner[3];
        for (glm::vec3& p : corner)
        {
            p = glm::vec3(next(), next(), next()) * scale + offset;
            if (flat)
                p.z = offset.z;
        }
        mesh.AddTriangle(corner[0], corner[1], corner[2]);
    }
    return mesh;
}

// 64-bit FNV-1a over the bytes of values, for fingerprints of built trees.
struct Fingerprint
{
    uint64_t value = 0xcbf29ce484222325ull;

    void Bytes(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ bytes[i]) * 0x100000001b3ull;
    }
    template <class T>
    void Add(const T& v)
    {
        Bytes(&v, sizeof(v));
    }
    void Add(const glm::vec3& v)
    {
        for (int axis = 0; axis < 3; ++axis)
            Add(v[axis]);
    }
    // The value as a literal to write down.
    std::string Hex() const
    {
        char hex[32];
        std::snprintf(hex, sizeof(hex), "0x%016llx", static_cast<unsigned long long>(value));
        return hex;
    }
};

// Meshes whose trees are fingerprinted: the tree code must keep building exactly these trees
// (collision and picking results depend on every box and every split).
struct NamedMesh
{
    const char* name;
    TestMesh mesh;
};

inline std::vector<NamedMesh> FingerprintMeshes()
{
    std::vector<NamedMesh> meshes;
    meshes.push_back({"soup", PortableSoup(400, 7, 0.5f)});
    meshes.push_back({"plane", PortableSoup(300, 11, 1.0f, {0.0f, 0.0f, 0.25f}, true)});
    meshes.push_back({"grid", FlatGrid(9, 0.5f)});
    meshes.push_back({"duplicates", Duplicates(9)});
    meshes.push_back({"one triangle", Duplicates(1)});
    meshes.push_back({"far from the origin", PortableSoup(200, 5, 0.01f, {1000.0f, -2000.0f, 3000.0f})});
    meshes.push_back({"icosphere", Icosphere(2)});
    // A rippled grid, as the mesh manager's meshes are.
    TestMesh ripples = FlatGrid(40, 0.0f);
    for (size_t i = 2; i < ripples.vertices.size(); i += 3)
        ripples.vertices[i] = float(int(ripples.vertices[i - 2] + 2.0f * ripples.vertices[i - 1]) % 7) * 0.125f;
    meshes.push_back({"ripples", ripples});
    // Coordinates of both zero signs: which of two equal bounds a box keeps shows in its bits.
    TestMesh zeros;
    const float values[5] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f};
    uint32_t state = 12345;
    for (int i = 0; i < 60; ++i)
    {
        glm::vec3 corner[3];
        for (glm::vec3& p : corner)
            for (int axis = 0; axis < 3; ++axis)
            {
                state = state * 1664525u + 1013904223u;
                p[axis] = values[(state >> 16) % 5];
            }
        zeros.AddTriangle(corner[0], corner[1], corner[2]);
    }
    meshes.push_back({"signed zeros", zeros});
    // Not-a-number coordinates, one whole triangle of them.
    TestMesh nan = PortableSoup(60, 3);
    const float quiet = std::numeric_limits<float>::quiet_NaN();
    nan.vertices[7] = quiet;
    nan.vertices[50] = quiet;
    for (int k = 0; k < 9; ++k)
        nan.vertices[90 + k] = quiet;
    meshes.push_back({"not a number", nan});
    // Centroids x = -2^i: each split peels one triangle off.
    TestMesh chain;
    for (int i = 0; i < 120; ++i)
    {
        const float x = -std::ldexp(1.0f, i);
        chain.AddTriangle({x, 0, 0}, {x, 1, 0}, {x, 0, 1});
    }
    meshes.push_back({"chain", chain});
    return meshes;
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
