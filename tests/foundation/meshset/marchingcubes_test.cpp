// Polygonisation of voxel fields: a single voxel, a ball, the field's border, empty fields;
// octree node numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include <glm/geometric.hpp>

#include "foundation/voxels/marchingcubes/marchingcubes.h"

namespace
{

using MarchingCubes::Surface;

// Every edge of a closed, consistently wound surface is used twice, once in each direction.
void ExpectClosedAndOriented(const Surface& s)
{
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (size_t t = 0; t + 2 < s.indices.size(); t += 3)
        for (int i = 0; i < 3; ++i)
            ++edges[{s.indices[t + size_t(i)], s.indices[t + size_t((i + 1) % 3)]}];
    for (const auto& [edge, count] : edges)
    {
        EXPECT_EQ(count, 1) << "edge " << edge.first << "-" << edge.second << " used twice the same way";
        EXPECT_EQ(edges.count({edge.second, edge.first}), 1u) << "open edge " << edge.first << "-" << edge.second;
    }
}

glm::vec3 Min(const Surface& s)
{
    glm::vec3 m(1e9f);
    for (const glm::vec3& v : s.vertices)
        m = glm::min(m, v);
    return m;
}

glm::vec3 Max(const Surface& s)
{
    glm::vec3 m(-1e9f);
    for (const glm::vec3& v : s.vertices)
        m = glm::max(m, v);
    return m;
}

TEST(MarchingCubes, OneVoxelGivesAClosedSolidAroundItsCentre)
{
    std::vector<uint8_t> field(27, 0);
    field[13] = 1; // the centre of 3 x 3 x 3
    const Surface s = MarchingCubes::PolygoniseInside(field, glm::ivec3(3));
    ASSERT_FALSE(s.indices.empty());
    ExpectClosedAndOriented(s);
    // Vertices halfway from the voxel's centre (1.5) to its neighbours' centres.
    EXPECT_EQ(Min(s), glm::vec3(1.0f));
    EXPECT_EQ(Max(s), glm::vec3(2.0f));
    // Normals point away from the voxel.
    for (size_t i = 0; i < s.vertices.size(); ++i)
    {
        EXPECT_GT(glm::dot(s.normals[i], s.vertices[i] - glm::vec3(1.5f)), 0.0f);
        EXPECT_NEAR(glm::length(s.normals[i]), 1.0f, 1e-5f);
    }
}

TEST(MarchingCubes, ABallIsClosedAndSpansItsDiameter)
{
    const int n = 20;
    const glm::vec3 centre(9.5f, 10.0f, 10.5f);
    const float radius = 6.0f;
    std::vector<uint8_t> field(size_t(n * n * n), 0);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                field[size_t((z * n + y) * n + x)] = glm::length(glm::vec3(x, y, z) + 0.5f - centre) <= radius;
    const Surface s = MarchingCubes::PolygoniseInside(field, glm::ivec3(n));
    ExpectClosedAndOriented(s);
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(Min(s)[axis], centre[axis] - radius, 1.0f) << axis;
        EXPECT_NEAR(Max(s)[axis], centre[axis] + radius, 1.0f) << axis;
    }
    // The enclosed volume (divergence theorem) is near the ball's.
    double volume = 0.0;
    for (size_t t = 0; t + 2 < s.indices.size(); t += 3)
    {
        const glm::dvec3 a(s.vertices[s.indices[t]]), b(s.vertices[s.indices[t + 1]]), c(s.vertices[s.indices[t + 2]]);
        volume += glm::dot(a, glm::cross(b, c)) / 6.0;
    }
    const double ball = 4.0 / 3.0 * 3.14159265 * radius * radius * radius;
    EXPECT_NEAR(volume, ball, ball * 0.15);
}

TEST(MarchingCubes, InsideVoxelsAtTheBorderAreClosedOff)
{
    const std::vector<uint8_t> full(size_t(4 * 3 * 2), 1);
    const Surface s = MarchingCubes::PolygoniseInside(full, glm::ivec3(4, 3, 2));
    ExpectClosedAndOriented(s);
    EXPECT_EQ(Min(s), glm::vec3(0.0f));
    EXPECT_EQ(Max(s), glm::vec3(4.0f, 3.0f, 2.0f));
}

TEST(MarchingCubes, EmptyFieldsAndBadSizesGiveNothing)
{
    EXPECT_TRUE(MarchingCubes::PolygoniseInside(std::vector<uint8_t>(8, 0), glm::ivec3(2)).vertices.empty());
    EXPECT_TRUE(MarchingCubes::PolygoniseInside({}, glm::ivec3(0, 4, 4)).vertices.empty());
    // A field shorter than its size is refused, not read past.
    EXPECT_TRUE(MarchingCubes::PolygoniseInside(std::vector<uint8_t>(7, 1), glm::ivec3(2)).vertices.empty());
}

TEST(MarchingCubes, NodeNumbersFollowTheChildOrder)
{
    EXPECT_EQ(MarchingCubes::NodeAt(glm::ivec3(0), 0), 0);
    EXPECT_EQ(MarchingCubes::NodeAt(glm::ivec3(0, 0, 0), 1), 1);
    EXPECT_EQ(MarchingCubes::NodeAt(glm::ivec3(1, 0, 0), 1), 2);
    EXPECT_EQ(MarchingCubes::NodeAt(glm::ivec3(0, 1, 1), 1), 7);
    EXPECT_EQ(MarchingCubes::NodeAt(glm::ivec3(1, 1, 1), 1), 8);
    // Level 2: child 7 of node 1 is 8 * 1 + 8 = 16; (3, 3, 3) is child 7 of node 8: 72.
    EXPECT_EQ(MarchingCubes::NodeAt(glm::ivec3(1, 1, 1), 2), 16);
    EXPECT_EQ(MarchingCubes::NodeAt(glm::ivec3(3, 3, 3), 2), 72);
    EXPECT_EQ(MarchingCubes::NodeAt(glm::ivec3(2, 0, 0), 2), 17);
}

} // namespace
