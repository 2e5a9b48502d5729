// The mesh set's cut planes in its own coordinates, its meshes and announced meshes.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"

namespace
{

TEST(MeshSet, CutPlanesAreStoredInSetCoordinatesAsPointAndUnitNormal)
{
    const float r = 1.0f / std::sqrt(2.0f);
    struct Case
    {
        const char* name;
        glm::mat4 alignment;
        glm::mat4 transformation;
        glm::vec4 plane;
        glm::vec3 point;  // expected, worked out by hand
        glm::vec3 normal; // expected, worked out by hand
    };
    const Case cases[] = {
        {"identity", glm::mat4(1.0f), glm::mat4(1.0f), glm::vec4(0, 0, 1, -3), {0, 0, 3}, {0, 0, 1}},
        // The volume's centred frame to the meshes' corner frame: x = 2 is x' = 10.
        {"alignment", glm::translate(glm::mat4(1.0f), glm::vec3(-8.0f)), glm::mat4(1.0f), glm::vec4(1, 0, 0, -2),
         {10, 8, 8}, {1, 0, 0}},
        // T turns the set a quarter about z: set x is volume y.
        {"rotation", glm::mat4(1.0f), glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)),
         glm::vec4(0, 1, 0, -5), {5, 0, 0}, {1, 0, 0}},
        {"uniform scale", glm::mat4(1.0f), glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)), glm::vec4(0, 0, 1, -4),
         {0, 0, 2}, {0, 0, 1}},
        // x + y = 0 with volume x = 2 set x: 2x' + y' = 0, whose normal is (2, 1, 0) / sqrt 5;
        // carried like a direction it would become (1, 2, 0) / sqrt 5 and cut at a slant.
        {"non-uniform scale", glm::mat4(1.0f), glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 1.0f, 1.0f)),
         glm::vec4(r, r, 0, 0), {0, 0, 0}, glm::vec3(2, 1, 0) / std::sqrt(5.0f)},
    };
    for (const Case& c : cases)
    {
        MeshSet set(nullptr, false);
        set.SetAlignment(c.alignment);
        set.SetTransformation(c.transformation);
        set.SetCutPlane(c.plane, 4);
        const glm::vec4 point = set.GetCutPlanePoints()[4];
        const glm::vec4 normal = set.GetCutPlaneDirections()[4];
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(point[i], c.point[i], 1e-5f) << c.name;
            EXPECT_NEAR(normal[i], c.normal[i], 1e-5f) << c.name;
        }
        EXPECT_FLOAT_EQ(point.w, 1.0f) << c.name;
        EXPECT_FLOAT_EQ(normal.w, 0.0f) << c.name;
        // Any point of the volume's plane lies on the stored plane, whatever side it keeps.
        const glm::mat4 toSet = glm::inverse(c.transformation * c.alignment);
        const glm::vec3 n(c.plane);
        const glm::vec3 along = glm::normalize(glm::cross(n, glm::vec3(0.3f, 0.5f, 0.7f)));
        for (float t : {-3.0f, 1.0f, 7.0f})
        {
            const glm::vec4 q = toSet * glm::vec4(-c.plane.w * n + t * along, 1.0f);
            EXPECT_NEAR(glm::dot(glm::vec3(normal), glm::vec3(q - point)), 0.0f, 1e-4f) << c.name;
        }
        const glm::vec4 kept = toSet * glm::vec4(-c.plane.w * n + n, 1.0f);
        EXPECT_GT(glm::dot(glm::vec3(normal), glm::vec3(kept - point)), 0.0f) << c.name << ": the kept side";
    }
}

TEST(MeshSet, CutPlaneIndexesOutsideTheSlotsAndCountsAreBounded)
{
    MeshSet set(nullptr, true);
    EXPECT_TRUE(set.IsAttached());
    set.SetCutPlane(glm::vec4(1, 0, 0, 0), 10);
    set.SetCutPlane(glm::vec4(1, 0, 0, 0), -1);
    for (int i = 0; i < MeshSet::CUT_PLANE_SLOTS; ++i)
        EXPECT_EQ(set.GetCutPlaneDirections()[size_t(i)], glm::vec4(0.0f));
    set.SetCutPlaneCount(12);
    EXPECT_EQ(set.GetCutPlaneCount(), 10);
    set.SetCutPlaneCount(-2);
    EXPECT_EQ(set.GetCutPlaneCount(), 0);
}

TEST(MeshSet, MeshesInMemoryAndAnnouncedMeshes)
{
    MeshSet set(nullptr, false);
    set.AddPendingMesh("stored", glm::vec3(1.0f), glm::vec3(2.0f));
    auto made = std::make_shared<SurfaceMesh>("made");
    set.AddMesh(made, true);
    set.AddMesh(nullptr, true);
    EXPECT_EQ(set.GetNewMeshes().size(), 1u);
    EXPECT_EQ(set.GetAppendedCount(), 1u);
    EXPECT_EQ(set.FindMesh("made"), made);
    ASSERT_NE(set.FindMesh("stored"), nullptr);
    EXPECT_EQ(set.GetPendingBox("stored").second, glm::vec3(2.0f));
    EXPECT_EQ(set.FindMesh("none"), nullptr);
    EXPECT_EQ(set.GetPendingNames(), std::vector<std::string>{"stored"});
}

} // namespace
