// Marching cubes: the tables against a brute-force check of every cube index, the block
// geometry (enclosing nodes, neighbours, slabs, the region in a node), edge keys at the
// volume's far faces, welding blocks in any order, region ends inside a block, connected
// components, smoothing, normals and the transform.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include <glm/geometric.hpp>

#include "marchingcubestesting.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"

namespace
{

using MarchingCubes::Box;
using MarchingCubesTest::Measure;

// The grid position of corner c of the unit cube, in the corner order of the tables.
glm::vec3 Corner(int c)
{
    static const glm::vec3 corners[8] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                         {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
    return corners[c];
}

TEST(MarchingCubesTables, MatchTheClassicAnchors)
{
    EXPECT_EQ(MarchingCubes::EdgeTable[1], 0x109);
    EXPECT_EQ(MarchingCubes::EdgeTable[255], 0);
    EXPECT_EQ(MarchingCubes::EdgeTable[0], 0);
    const std::vector<std::pair<int, std::vector<int>>> rows = {
        {1, {0, 8, 3}}, {3, {1, 8, 3, 9, 8, 1}}, {254, {0, 3, 8}}, {0, {}}, {255, {}}};
    for (const auto& [index, expected] : rows)
    {
        std::vector<int> row;
        for (int i = 0; MarchingCubes::TriangleTable[index][i] != -1; ++i)
            row.push_back(MarchingCubes::TriangleTable[index][i]);
        EXPECT_EQ(row, expected) << index;
    }
}

// Every cube index marched alone: vertices exactly at the midpoints of the crossing edges,
// every triangle facing from the inside corners to the outside ones, and every triangle edge
// inside the cube shared by two triangles in opposite directions.
TEST(MarchingCubesTables, EveryCubeIndexTriangulatesItsCrossingEdgesConsistently)
{
    const glm::ivec3 grid(1);
    for (int index = 0; index < 256; ++index)
    {
        MarchingCubesBlockResult block;
        MarchingCubes::TriangulateCube(block, index, glm::uvec3(0), grid, glm::uvec3(1));
        std::set<std::pair<int, int>> expected, found;
        std::map<uint64_t, int> edgeOfKey;
        for (int e = 0; e < 12; ++e)
        {
            const int a = MarchingCubes::EdgeCorners[e][0], b = MarchingCubes::EdgeCorners[e][1];
            const uint64_t key = MarchingCubes::EdgeKey(uint32_t(MarchingCubes::EdgeStart[e][0]), uint32_t(MarchingCubes::EdgeStart[e][1]),
                                                        uint32_t(MarchingCubes::EdgeStart[e][2]), MarchingCubes::EdgeAxis[e], 1, 1);
            edgeOfKey[key] = e;
            if (((index >> a) & 1) != ((index >> b) & 1))
            {
                ASSERT_EQ(block.vertices.count(key), 1u) << "cube " << index << " edge " << e;
                // Voxel centres at +0.5: the edge's midpoint between its corners' centres.
                EXPECT_EQ(block.vertices.at(key).position, (Corner(a) + Corner(b)) * 0.5f + 0.5f) << index;
            }
        }
        EXPECT_EQ(block.vertices.size(), size_t(__builtin_popcount(unsigned(MarchingCubes::EdgeTable[index])))) << index;
        std::map<std::pair<int, int>, int> directed;
        for (const auto& t : block.triangles)
        {
            int e[3];
            glm::vec3 p[3];
            for (int j = 0; j < 3; ++j)
            {
                ASSERT_EQ(block.vertices.count(t[j]), 1u) << index;
                e[j] = edgeOfKey.at(t[j]);
                p[j] = block.vertices.at(t[j]).position;
            }
            const glm::vec3 n = glm::cross(p[1] - p[0], p[2] - p[0]);
            float outward = 0.0f;
            for (int j = 0; j < 3; ++j)
            {
                const int a = MarchingCubes::EdgeCorners[e[j]][0], b = MarchingCubes::EdgeCorners[e[j]][1];
                const bool aInside = ((index >> a) & 1) != 0;
                outward += glm::dot(n, aInside ? Corner(b) - Corner(a) : Corner(a) - Corner(b));
                ++directed[{e[j], e[(j + 1) % 3]}];
            }
            EXPECT_GT(outward, 0.0f) << "cube " << index << " faces inwards";
        }
        for (const auto& [edge, count] : directed)
        {
            const glm::vec3 a = (Corner(MarchingCubes::EdgeCorners[edge.first][0]) + Corner(MarchingCubes::EdgeCorners[edge.first][1])) * 0.5f;
            const glm::vec3 b = (Corner(MarchingCubes::EdgeCorners[edge.second][0]) + Corner(MarchingCubes::EdgeCorners[edge.second][1])) * 0.5f;
            bool onFace = false;
            for (int axis = 0; axis < 3; ++axis)
                onFace = onFace || (a[axis] == b[axis] && (a[axis] == 0.0f || a[axis] == 1.0f));
            if (onFace)
                continue;
            EXPECT_EQ(count, 1) << index;
            EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << "cube " << index << " open inside";
        }
    }
}

TEST(MarchingCubesBlocks, EnclosingNodes)
{
    struct Case
    {
        Box region;
        int maxDepth;
        uint32_t node;
        int32_t depth;
        Box box;
    };
    const Case cases[] = {
        // The whole volume: the root.
        {{glm::vec3(0.0f), glm::vec3(1.0f)}, 5, 0, 0, {glm::vec3(0.0f), glm::vec3(1.0f)}},
        // Across the centre: the root too.
        {{glm::vec3(0.4f), glm::vec3(0.6f)}, 5, 0, 0, {glm::vec3(0.0f), glm::vec3(1.0f)}},
        // In node 2 (upper x), then its child 0.
        {{glm::vec3(0.55f, 0.1f, 0.1f), glm::vec3(0.7f, 0.2f, 0.2f)}, 5, 17, 2,
         {glm::vec3(0.5f, 0.0f, 0.0f), glm::vec3(0.75f, 0.25f, 0.25f)}},
        // A point near the origin: the first child at every level, to the full depth.
        {{glm::vec3(0.01f), glm::vec3(0.02f)}, 3, 73, 3, {glm::vec3(0.0f), glm::vec3(0.125f)}},
    };
    for (const Case& c : cases)
    {
        uint32_t node = 99;
        int32_t depth = 99;
        const Box box = MarchingCubes::FindEnclosingNode(c.region, c.maxDepth, node, depth);
        EXPECT_EQ(node, c.node);
        EXPECT_EQ(depth, c.depth);
        EXPECT_EQ(box.min, c.box.min);
        EXPECT_EQ(box.max, c.box.max);
        // NodeAt agrees with the breadth-first numbering.
        const glm::ivec3 cell = glm::ivec3(box.min * float(1 << depth));
        EXPECT_EQ(MarchingCubes::NodeAt(cell, depth), int64_t(node));
    }
}

TEST(MarchingCubesBlocks, PositiveNeighboursAndSlabs)
{
    struct Case
    {
        int64_t node;
        int direction;
        int64_t neighbour;
    };
    const Case cases[] = {
        {1, 0, 2},   {2, 0, -1},  {1, 6, 8},   {1, 1, 3},  {1, 2, 5},   {8, 6, -1}, {0, 0, -1}, {1, 7, -1},
        {1, -1, -1},
        // Depth 2: node 10 (child 1 of node 1) has its +x neighbour in node 2 (child 0: 17).
        {10, 0, 17},
        // Node 12 (child 3 of node 1: upper x and y): +x+y is child 0 of node 4 (33), +x+y+z
        // child 4 of node 4 (37).
        {12, 3, 33}, {12, 6, 37},
        // Only some bits set: node 10 (x set) +x+y is child 2 of node 2 (17 + 2).
        {10, 3, 19},
        // At the volume's upper face (node 72: the last cell of depth 2).
        {72, 0, -1}, {72, 5, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarchingCubes::GetNeighborNode(c.node, c.direction), c.neighbour) << c.node << " " << c.direction;
    // The neighbour found is the cell one step along the direction.
    for (int64_t node = 9; node < 73; ++node)
        for (int direction = 0; direction < 7; ++direction)
        {
            const int child = int((node - 1) % 8), parent = int((node - 1) / 8) - 1;
            const glm::ivec3 cell = glm::ivec3(parent & 1, parent >> 1 & 1, parent >> 2 & 1) * 2 +
                                    glm::ivec3(child & 1, child >> 1 & 1, child >> 2 & 1);
            static const glm::ivec3 steps[7] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
            const glm::ivec3 next = cell + steps[direction];
            const int64_t expected = glm::any(glm::greaterThan(next, glm::ivec3(3))) ? -1 : MarchingCubes::NodeAt(next, 2);
            EXPECT_EQ(MarchingCubes::GetNeighborNode(node, direction), expected) << node << " " << direction;
        }

    const glm::ivec3 b(4, 5, 6);
    const std::pair<glm::ivec3, glm::ivec3> slabs[7] = {
        {{1, 5, 6}, {4, 0, 0}}, {{4, 1, 6}, {0, 5, 0}}, {{4, 5, 1}, {0, 0, 6}}, {{1, 1, 6}, {4, 5, 0}},
        {{1, 5, 1}, {4, 0, 6}}, {{4, 1, 1}, {0, 5, 6}}, {{1, 1, 1}, {4, 5, 6}}};
    for (int d = 0; d < 7; ++d)
    {
        const MarchingCubes::Slab slab = MarchingCubes::GetBorderSlab(b, d);
        EXPECT_EQ(slab.size, slabs[d].first) << d;
        EXPECT_EQ(slab.placement, slabs[d].second) << d;
    }
}

TEST(MarchingCubesBlocks, RegionInANodeWithAndWithoutWatertight)
{
    const bool saved = ConfigManager::GetBoolVariable("watertight");
    const Box node{glm::vec3(0.5f, 0.0f, 0.0f), glm::vec3(1.0f, 0.5f, 0.5f)};
    // Lower x face on the node's own face, upper x beyond it; y inside; z beyond both.
    const Box region{glm::vec3(0.5f, 0.125f, -0.25f), glm::vec3(1.5f, 0.375f, 0.75f)};
    for (bool watertight : {false, true})
    {
        ConfigManager::m_variables.SetBoolVariable("watertight", watertight);
        bool faces[6];
        const Box local = MarchingCubes::ClipRoiToNode(region, node, 0.5f, faces);
        EXPECT_EQ(local.min, glm::vec3(0.0f, 0.25f, 0.0f));
        EXPECT_EQ(local.max, glm::vec3(1.0f, 0.75f, 1.0f));
        const bool expected[6] = {watertight, watertight, false, false, watertight, false};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(faces[i], expected[i]) << watertight << " face " << i;
        int range[6];
        MarchingCubes::CubeRange(glm::ivec3(16), local, range);
        EXPECT_EQ(std::vector<int>(range, range + 6), (std::vector<int>{0, 4, 0, 16, 12, 16}));
    }
    ConfigManager::m_variables.SetBoolVariable("watertight", saved);
    // Boxes that only touch overlap.
    EXPECT_TRUE(MarchingCubes::BoxesOverlap(node, Box{glm::vec3(0.0f), glm::vec3(0.5f)}));
    EXPECT_FALSE(MarchingCubes::BoxesOverlap(node, Box{glm::vec3(0.0f), glm::vec3(0.49f, 1.0f, 1.0f)}));
}

// A ball and a box corner beside the volume's far faces: with the volume 16 wide and a block
// of 8, the cubes at x = 15 start edges at x = 16, whose keys must not be those of x = 0 one
// row further.
bool Solid(int x, int y, int z)
{
    const bool ball = glm::length(glm::vec3(x, y, z) + 0.5f - glm::vec3(6.0f, 7.0f, 6.5f)) <= 4.5f;
    return ball || (x >= 12 && y >= 11 && z >= 9);
}

TEST(MarchingCubesMarch, BlocksWeldIntoOneClosedMeshWhateverTheirOrder)
{
    const glm::ivec3 volume(16), block(8);
    MarchingCubesResults inOrder, reversed, whole;
    MarchingCubesTest::MarchField(Solid, volume, block, inOrder);
    MarchingCubesTest::MarchField(Solid, volume, block, reversed, {7, 6, 5, 4, 3, 2, 1, 0});
    MarchingCubesTest::MarchField(Solid, volume, volume, whole);
    EXPECT_GT(inOrder.GetSlot(1).count, 1);
    const auto a = MarchingCubes::MergeResults(inOrder, false, 1);
    const auto b = MarchingCubes::MergeResults(reversed, false, 1);
    const auto c = MarchingCubes::MergeResults(whole, false, 1);
    // The far faces close the box corner: no open edge, two spheres.
    const MarchingCubesTest::Measures m = Measure(*a);
    EXPECT_EQ(m.openEdges, 0u);
    EXPECT_EQ(m.euler, 4);
    EXPECT_GT(m.volume, 0.0);
    // Numbering follows the keys: the same vertices in the same order.
    ASSERT_EQ(a->vertexCount, b->vertexCount);
    ASSERT_EQ(a->vertexCount, c->vertexCount);
    for (uint64_t i = 0; i < a->vertexCount; ++i)
    {
        EXPECT_EQ(a->vertices[i].position, b->vertices[i].position);
        EXPECT_EQ(a->vertices[i].position, c->vertices[i].position);
    }
    // The triangles are the same set.
    auto triangles = [](const MarchingCubesMesh& mesh)
    {
        std::multiset<std::array<uint64_t, 3>> set;
        for (uint64_t t = 0; t < mesh.triangleCount; ++t)
        {
            std::array<uint64_t, 3> tri = {mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]};
            std::rotate(tri.begin(), std::min_element(tri.begin(), tri.end()), tri.end());
            set.insert(tri);
        }
        return set;
    };
    EXPECT_EQ(triangles(*a), triangles(*b));
    EXPECT_EQ(triangles(*a), triangles(*c));
    // The far-face vertices lie at x = 16 (between voxel 15's centre and the outside).
    float maxX = 0.0f;
    for (const auto& v : a->vertices)
        maxX = std::max(maxX, v.position.x);
    EXPECT_EQ(maxX, 16.0f);
}

TEST(MarchingCubesMarch, BlocksMarchedConcurrentlyIntoOneStoreWeldAsInOrder)
{
    const glm::ivec3 volume(40, 36, 44), block(8);
    auto field = [](int x, int y, int z)
    {
        const glm::vec3 p = glm::vec3(x, y, z) + 0.5f;
        return glm::length(p - glm::vec3(20.0f, 17.0f, 22.0f)) <= 13.0f && glm::length(p - glm::vec3(24.0f, 20.0f, 25.0f)) > 4.0f;
    };
    MarchingCubesResults sequential, concurrent;
    MarchingCubesTest::MarchField(field, volume, block, sequential);
    const glm::ivec3 blocks = (volume + block - 1) / block;
    const int count = blocks.x * blocks.y * blocks.z;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back(
            [&, w]
            {
                std::vector<int> mine;
                for (int i = w; i < count; i += 4)
                    mine.push_back(i);
                MarchingCubesTest::MarchField(field, volume, block, concurrent, mine);
            });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(concurrent.GetSlot(1).count, sequential.GetSlot(1).count);
    const auto a = MarchingCubes::MergeResults(sequential, true, 1);
    const auto b = MarchingCubes::MergeResults(concurrent, true, 1);
    ASSERT_EQ(a->vertexCount, b->vertexCount);
    for (uint64_t i = 0; i < a->vertexCount; ++i)
        ASSERT_EQ(a->vertices[i].position, b->vertices[i].position);
    EXPECT_EQ(a->triangleCount, b->triangleCount);
    // A hollow ball: two closed surfaces, one component each.
    EXPECT_EQ(Measure(*b).openEdges, 0u);
    EXPECT_EQ(Measure(*b).euler, 4);
    EXPECT_EQ(b->componentCount, 2u);
}

TEST(MarchingCubesMarch, FarFaceKeysAreTheirOwn)
{
    // Volume 4 x 3 x 2: the edge from (4, 1, 0) along y is not the edge from (0, 2, 0).
    std::set<uint64_t> keys;
    for (uint32_t z = 0; z <= 2; ++z)
        for (uint32_t y = 0; y <= 3; ++y)
            for (uint32_t x = 0; x <= 4; ++x)
                for (int axis = 0; axis < 3; ++axis)
                    EXPECT_TRUE(keys.insert(MarchingCubes::EdgeKey(x, y, z, axis, 4, 3)).second) << x << y << z << axis;
    // Keys grow with x, then y, then z, then the axis.
    EXPECT_LT(MarchingCubes::EdgeKey(4, 0, 0, 2, 4, 3), MarchingCubes::EdgeKey(0, 1, 0, 0, 4, 3));
    EXPECT_EQ(MarchingCubes::EdgeMidpoint(2, 3, 4, 0), glm::vec3(3.0f, 3.5f, 4.5f));
}

TEST(MarchingCubesMarch, ARegionEndingInsideABlockEmitsItsFarFaceEdges)
{
    // Everything inside; the cube range stops at 3 of 8: the surface is open there, but
    // every key a triangle uses is a vertex of the block.
    const Raster full = MarchingCubesTest::FlagBlock([](int, int, int) { return true; }, glm::ivec3(0), glm::ivec3(8),
                                                     glm::ivec3(4));
    MarchingCubesResults results;
    const int range[6] = {1, 0, 0, 3, 5, 6};
    MarchingCubes::MarchFlagRaster(full, range, glm::ivec3(0), glm::ivec3(8), results, 0);
    ASSERT_EQ(results.GetSlot(1).count, 1);
    const auto& vertices = results.GetSlot(1).vertices[0];
    for (const auto& t : results.GetSlot(1).triangles[0])
        for (uint64_t key : t)
            EXPECT_EQ(vertices.count(key), 1u);

    // All inside or all outside: nothing is added.
    MarchingCubesResults none;
    const int inner[6] = {0, 0, 0, 3, 3, 3};
    MarchingCubes::MarchFlagRaster(full, inner, glm::ivec3(0), glm::ivec3(8), none, 0);
    const Raster empty = Raster::ConstructEmpty(Raster::R8, glm::ivec3(9));
    const int all[6] = {0, 0, 0, 8, 8, 8};
    MarchingCubes::MarchFlagRaster(empty, all, glm::ivec3(0), glm::ivec3(8), none, 0);
    EXPECT_EQ(none.GetSlot(1).count, 0);
    EXPECT_EQ(MarchingCubes::MergeResults(none, false, 1)->vertexCount, 0u);
}

TEST(MarchingCubesMarch, LabelsGoToTheirOwnSlots)
{
    // Labels 3 and 700 as 16-bit words; 0 and a label not present give nothing.
    Raster labels = Raster::ConstructEmpty(Raster::R16, glm::ivec3(7, 6, 5));
    for (int z = 1; z < 4; ++z)
        for (int y = 1; y < 5; ++y)
        {
            auto* row = reinterpret_cast<uint16_t*>(labels.GetScanLinePtr(y, z));
            row[1] = row[2] = 3;
            row[4] = 700;
        }
    MarchingCubesResults results;
    results.Reset(true);
    const int range[6] = {0, 0, 0, 6, 5, 4};
    MarchingCubes::MarchLabelRaster(labels, range, glm::ivec3(0), glm::ivec3(6, 5, 4), {0, 3, 700, 9}, results);
    EXPECT_EQ(results.GetSlot(3).count, 1);
    EXPECT_EQ(results.GetSlot(700).count, 1);
    EXPECT_EQ(results.GetSlot(9).count, 0);
    const auto box = MarchingCubes::MergeResults(results, false, 3);
    EXPECT_EQ(Measure(*box).openEdges, 0u);
    EXPECT_EQ(Measure(*box).euler, 2);
}

TEST(MarchingCubesMerge, ComponentsBelowOneHundredVerticesOrTrianglesAreDropped)
{
    // Two balls and a speck, marched and merged with components.
    auto field = [](int x, int y, int z)
    {
        const glm::vec3 p = glm::vec3(x, y, z) + 0.5f;
        return glm::length(p - glm::vec3(7.0f)) <= 4.5f || glm::length(p - glm::vec3(20.0f, 18.0f, 7.0f)) <= 5.0f ||
               (x >= 20 && x < 22 && y >= 3 && y < 5 && z == 20);
    };
    MarchingCubesResults results;
    MarchingCubesTest::MarchField(field, glm::ivec3(28), glm::ivec3(8), results);
    const auto mesh = MarchingCubes::MergeResults(results, true, 1);
    ASSERT_EQ(mesh->componentCount, 2u);
    EXPECT_EQ(mesh->triangleComponents.size(), mesh->triangleCount);
    const auto parts = MarchingCubes::SplitComponents(*mesh);
    ASSERT_EQ(parts.size(), 2u);
    uint64_t vertices = 0;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        EXPECT_EQ(parts[i]->vertexCount, mesh->componentVertexCounts[i]);
        EXPECT_EQ(parts[i]->triangleCount, mesh->componentTriangleCounts[i]);
        const MarchingCubesTest::Measures m = Measure(*parts[i]);
        EXPECT_EQ(m.openEdges, 0u);
        EXPECT_EQ(m.euler, 2);
        EXPECT_LE(parts[i]->boundsMin.x, parts[i]->boundsMax.x);
        vertices += parts[i]->vertexCount;
    }
    // The speck's vertices stay in the merged mesh but in no part.
    EXPECT_LT(vertices, mesh->vertexCount);

    // Strips of n vertices and t triangles: kept only with n >= 100 and t >= 100.
    struct Case
    {
        uint64_t vertices, triangles;
        bool kept;
    };
    for (const Case& c : {Case{99, 150, false}, Case{100, 100, true}, Case{120, 99, false}})
    {
        MarchingCubesResults strip;
        MarchingCubesBlockResult block;
        for (uint64_t i = 0; i < c.vertices; ++i)
            block.vertices[i].position = glm::vec3(float(i), float(i % 2), 0.0f);
        for (uint64_t t = 0; t < c.triangles; ++t)
        {
            const uint64_t i = t % (c.vertices - 2);
            block.triangles.push_back({i, i + 1, i + 2});
        }
        MarchingCubes::AddBlockResult(strip, std::move(block), 1);
        const auto merged = MarchingCubes::MergeResults(strip, true, 1);
        EXPECT_EQ(merged->componentCount, c.kept ? 1u : 0u) << c.vertices << " " << c.triangles;
        EXPECT_EQ(MarchingCubes::SplitComponents(*merged).size(), c.kept ? 1u : 0u);
    }
}

TEST(MarchingCubesMesh, SmoothingNormalsAndTransform)
{
    // One triangle in the z = 0 plane, counter-clockwise seen from +z, and a lone vertex.
    MarchingCubesMesh mesh;
    mesh.vertexCount = 4;
    mesh.vertices.resize(4);
    mesh.vertices[0].position = {0, 0, 0};
    mesh.vertices[1].position = {3, 0, 0};
    mesh.vertices[2].position = {0, 3, 0};
    mesh.vertices[3].position = {5, 5, 5};
    mesh.triangleCount = 1;
    mesh.indices = {0, 1, 2};
    MarchingCubes::ComputeNormals(mesh);
    EXPECT_EQ(std::vector<int>(mesh.vertices[0].normal, mesh.vertices[0].normal + 4), (std::vector<int>{0, 0, 127, 0}));
    EXPECT_EQ(std::vector<int>(mesh.vertices[3].normal, mesh.vertices[3].normal + 4), (std::vector<int>{0, 0, 0, 0}));

    const auto neighbours = MarchingCubes::BuildVertexNeighbors(mesh);
    EXPECT_EQ(neighbours[0], (std::set<uint64_t>{1, 2}));
    EXPECT_TRUE(neighbours[3].empty());
    MarchingCubesMesh smooth = mesh;
    MarchingCubes::SmoothMesh(smooth, 0);
    EXPECT_EQ(smooth.vertices[1].position, glm::vec3(3, 0, 0));
    MarchingCubes::SmoothMesh(smooth, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(smooth.vertices[size_t(i)].position, glm::vec3(1, 1, 0));
    EXPECT_EQ(smooth.vertices[3].position, glm::vec3(5, 5, 5));

    MarchingCubes::TransformMesh(mesh, glm::mat4(glm::vec4(2, 0, 0, 0), glm::vec4(0, 3, 0, 0), glm::vec4(0, 0, 4, 0),
                                                 glm::vec4(1, 0, 0, 1)),
                                 true);
    EXPECT_EQ(mesh.vertices[1].position, glm::vec3(7, 0, 0));
    EXPECT_EQ(mesh.boundsMin, glm::vec3(1, 0, 0));
    EXPECT_EQ(mesh.boundsMax, glm::vec3(11, 15, 20));
    EXPECT_EQ(mesh.vertices[0].normal[2], 127);
    MarchingCubesMesh unbounded;
    EXPECT_EQ(unbounded.boundsMin, glm::vec3(999999995904.0f));
    EXPECT_EQ(unbounded.boundsMax, glm::vec3(-1.0000000138484279e24f));
}

} // namespace
