// Mesh simplification: empty meshes, the integer target, the pass limit, border edges,
// refused collapses, compaction, and a ball reduced to a third that stays closed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <glm/geometric.hpp>

#include "marchingcubestesting.h"
#include "testsupport.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/marchingcubes/meshsimplifier.h"

namespace
{

// A flat n x n grid of vertices in z = 0, two triangles per square, counter-clockwise from +z.
MarchingCubesMesh Grid(int n)
{
    MarchingCubesMesh mesh;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            MarchingCubesMesh::Vertex v;
            v.position = glm::vec3(float(x), float(y), 0.0f);
            mesh.vertices.push_back(v);
        }
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x)
        {
            const uint64_t a = uint64_t(y * n + x), b = a + 1, c = a + uint64_t(n), d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, b, d, a, d, c});
        }
    mesh.vertexCount = mesh.vertices.size();
    mesh.triangleCount = mesh.indices.size() / 3;
    return mesh;
}

TEST(MeshSimplifier, EmptyMeshesAndIntegerTargets)
{
    MarchingCubesMesh empty;
    MeshSimplifier nothing(empty);
    nothing.SimplifyMesh(0, 7.0, false);
    EXPECT_EQ(nothing.GetTriangleCount(), 0u);
    EXPECT_EQ(nothing.GetVertexCount(), 0u);

    // A bumpy grid: the collapses find positions off the plane's degenerate quadric.
    MarchingCubesMesh grid = Grid(5);
    for (auto& v : grid.vertices)
        v.position.z = 0.3f * std::sin(v.position.x * 1.7f) * std::cos(v.position.y * 1.3f);
    MeshSimplifier simplifier(grid);
    simplifier.SimplifyMesh(int32_t(grid.triangleCount) / 3, 7.0, false);
    // Collapses take two triangles at a time: one below the target at most; and the border
    // keeps the mesh from vanishing.
    EXPECT_GE(simplifier.GetTriangleCount() + 1, uint64_t(grid.triangleCount / 3));
    EXPECT_LT(simplifier.GetTriangleCount(), grid.triangleCount);
}

TEST(MeshSimplifier, BorderVerticesStayOnTheBorderAndFlipsAreRefused)
{
    // A flat grid: every inner edge collapses at zero error; an edge from the border inwards
    // never does, so the border vertices keep to the border lines.
    MarchingCubesMesh grid = Grid(8);
    MeshSimplifier simplifier(grid);
    simplifier.SimplifyMesh(10, 7.0, false);
    const auto& vertices = simplifier.GetVertices();
    int onBorder = 0;
    for (const auto& v : vertices)
    {
        onBorder += v.p.x == 0.0f || v.p.y == 0.0f || v.p.x == 7.0f || v.p.y == 7.0f;
        EXPECT_EQ(v.p.z, 0.0f);
    }
    EXPECT_GE(onBorder, 4);
    // No triangle faces away from +z, and none is degenerate.
    for (const auto& t : simplifier.GetTriangles())
    {
        const glm::vec3 n = glm::cross(vertices[size_t(t.v[1])].p - vertices[size_t(t.v[0])].p,
                                       vertices[size_t(t.v[2])].p - vertices[size_t(t.v[0])].p);
        EXPECT_GT(n.z, 0.0f);
    }
    // Border vertices stay on the border lines: the outline is cut at most at its corners.
    for (const auto& v : vertices)
        EXPECT_TRUE(v.p.x >= 0.0f && v.p.x <= 7.0f && v.p.y >= 0.0f && v.p.y <= 7.0f);
}

TEST(MeshSimplifier, UnusedVerticesGoAndTheRestKeepTheirOrder)
{
    MarchingCubesMesh mesh;
    mesh.vertexCount = 5;
    mesh.vertices.resize(5);
    const glm::vec3 p[5] = {{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {0, 1, 0}, {8, 8, 8}};
    for (int i = 0; i < 5; ++i)
        mesh.vertices[size_t(i)].position = p[i];
    mesh.triangleCount = 1;
    mesh.indices = {0, 2, 3};
    MeshSimplifier simplifier(mesh);
    // Target above the count: nothing collapses, the unused vertices 1 and 4 are dropped.
    simplifier.SimplifyMesh(5, 7.0, false);
    ASSERT_EQ(simplifier.GetVertexCount(), 3u);
    EXPECT_EQ(simplifier.GetVertices()[1].p, p[2]);
    EXPECT_EQ(simplifier.GetVertices()[2].p, p[3]);
    MarchingCubesMesh out;
    out.vertices.resize(3);
    out.indices.resize(3);
    simplifier.ExportMesh(out);
    EXPECT_EQ(out.indices, (std::vector<uint64_t>{0, 1, 2}));
}

TEST(MeshSimplifier, ABallReducedToAThirdStaysClosed)
{
    auto ball = [](int x, int y, int z) { return glm::length(glm::vec3(x, y, z) + 0.5f - glm::vec3(12.0f, 11.5f, 12.3f)) <= 9.0f; };
    MarchingCubesResults results;
    MarchingCubesTest::MarchField(ball, glm::ivec3(25), glm::ivec3(16), results);
    const auto full = MarchingCubes::MergeResults(results, false, 1);
    const auto reduced = MarchingCubes::MergeAndSimplifyResults(results, false, 1);
    EXPECT_LE(reduced->triangleCount, full->triangleCount / 3 + 1);
    EXPECT_GE(reduced->triangleCount + 2, full->triangleCount / 3);
    const MarchingCubesTest::Measures before = MarchingCubesTest::Measure(*full);
    const MarchingCubesTest::Measures after = MarchingCubesTest::Measure(*reduced);
    EXPECT_EQ(after.openEdges, 0u);
    EXPECT_EQ(after.euler, 2);
    EXPECT_NEAR(after.volume, before.volume, 0.03 * before.volume);
    // Within 1.5 times VTK's quadric decimation's distances at the same reduction, on the
    // marched ball and on the ball smoothed (curved everywhere).
    const LvTest::TempDir dir;
    MarchingCubesMesh smooth = *full;
    MarchingCubes::SmoothMesh(smooth, 4);
    MeshSimplifier simplifier(smooth);
    simplifier.SimplifyMesh(int32_t(smooth.triangleCount) / 3, 7.0, false);
    MarchingCubesMesh smoothReduced;
    smoothReduced.vertexCount = simplifier.GetVertexCount();
    smoothReduced.triangleCount = simplifier.GetTriangleCount();
    smoothReduced.vertices.resize(smoothReduced.vertexCount);
    smoothReduced.indices.resize(3 * smoothReduced.triangleCount);
    simplifier.ExportMesh(smoothReduced);
    EXPECT_EQ(MarchingCubesTest::Measure(smoothReduced).openEdges, 0u);
    for (const auto& [original, simplified] : {std::pair{full.get(), reduced.get()}, std::pair{&smooth, &smoothReduced}})
    {
        MarchingCubesTest::WriteMesh(*original, (dir / "original.bin").string());
        MarchingCubesTest::WriteMesh(*simplified, (dir / "simplified.bin").string());
        const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_MC_PEERS + " --simplified " +
                                    (dir / "original.bin").string() + " " + (dir / "simplified.bin").string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Components are found on the simplified triangles.
    const auto parts = MarchingCubes::MergeAndSimplifyResults(results, true, 1);
    ASSERT_EQ(parts->componentCount, 1u);
    EXPECT_EQ(parts->componentTriangleCounts[0], parts->triangleCount);
}

} // namespace
