// The mesh set's cut planes in its own coordinates, its meshes and announced meshes, the
// appended tail, the draw order, review and ray queries.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "meshrecordtesting.h"

namespace
{

using MeshRecordTesting::BoxMesh;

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

TEST(MeshSet, MeshesInMemoryAnnouncedMeshesAndTheAppendedTail)
{
    MeshSet set(nullptr, false);
    MeshManager manager;
    set.SetManager(&manager);
    EXPECT_FALSE(set.HasMeshes());
    set.AddPendingMesh("stored", MeshBoundingBox{glm::vec3(1.0f), glm::vec3(2.0f)});
    set.AddPendingName("stored");
    set.AddPendingName("other");
    EXPECT_TRUE(set.HasMeshes());
    EXPECT_EQ(set.GetMeshNameMap().at("stored").boundsMax, glm::vec3(2.0f));
    // Every entry of a name goes at once.
    set.RemovePendingName("stored", false);
    EXPECT_EQ(set.GetPendingNames(), std::vector<std::string>{"other"});
    EXPECT_EQ(set.GetAppendedCount(), 0u);

    // Two meshes of one name: the index follows the later one, the list keeps both.
    const auto first = BoxMesh("a", glm::vec3(0.0f), glm::vec3(1.0f));
    const auto kept = BoxMesh("k", glm::vec3(0.0f), glm::vec3(1.0f));
    const auto second = BoxMesh("a", glm::vec3(0.0f), glm::vec3(1.0f));
    const auto last = BoxMesh("b", glm::vec3(0.0f), glm::vec3(1.0f));
    for (const auto& mesh : {first, kept})
    {
        set.AddMesh(mesh);
        set.RemovePendingName(mesh->GetName(), false);
    }
    for (const auto& mesh : {second, last})
    {
        mesh->SetAppended(true);
        set.AddMesh(mesh);
        set.RemovePendingName(mesh->GetName(), true);
    }
    set.AddMesh(nullptr);
    EXPECT_EQ(set.GetMeshList().size(), 4u);
    EXPECT_EQ(set.GetAppendedCount(), 2u);
    EXPECT_EQ(set.FindMesh("a"), second);
    // A mesh unknown to the manager's colour tables is light grey (204 of 255).
    EXPECT_EQ(first->GetColor(), glm::vec3(204.0f));

    // Discarding drops the tail and its name index entries, leaving the earlier "a" listed
    // but not indexed; a count larger than the list stops at the list's start.
    set.PopAppendedMeshes();
    EXPECT_EQ(set.GetMeshList(), (std::vector<std::shared_ptr<SurfaceMesh>>{first, kept}));
    EXPECT_EQ(set.FindMesh("a"), nullptr);
    EXPECT_EQ(set.FindMesh("b"), nullptr);
    EXPECT_EQ(set.GetAppendedCount(), 0u);
    EXPECT_FALSE(manager.HasPendingTasks());
    set.SetAppendedCount(7);
    set.PopAppendedMeshes();
    EXPECT_TRUE(set.GetMeshList().empty());
    EXPECT_EQ(set.GetAppendedCount(), 0u);
    set.DecrementAppendedCount();
    EXPECT_EQ(set.GetAppendedCount(), 0u);
}

TEST(MeshSet, DrawOrderPutsOpaqueMeshesFirstAndTheRestFarthestFirst)
{
    // Distances along x from the viewer at the origin: each mesh a unit box at x.
    struct Mesh
    {
        const char* name;
        float x;
        float opacity;
    };
    struct Case
    {
        const char* name;
        std::vector<Mesh> meshes;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"opaque before transparent", {{"near glass", 2, 0.5f}, {"far wall", 5, 1.0f}}, {"far wall", "near glass"}},
        {"opaque: farthest centre first", {{"a", 2, 1.0f}, {"b", 7, 1.0f}, {"c", 4, 1.0f}}, {"b", "c", "a"}},
        {"transparent: farthest box first", {{"a", 3, 0.2f}, {"b", 9, 0.7f}, {"c", 5, 0.9f}}, {"b", "c", "a"}},
        // Hidden meshes sort as transparent ones (a strict weak order for the sort).
        {"opacity 0 among others",
         {{"h1", 8, 0.0f}, {"o", 2, 1.0f}, {"t", 4, 0.5f}, {"h2", 6, 0.0f}},
         {"o", "h1", "h2", "t"}},
    };
    for (const Case& c : cases)
    {
        MeshSet set(nullptr, false);
        for (const Mesh& m : c.meshes)
        {
            auto mesh = BoxMesh(m.name, glm::vec3(m.x - 0.5f, -0.5f, -0.5f), glm::vec3(m.x + 0.5f, 0.5f, 0.5f));
            set.AddMesh(mesh);
            mesh->SetOpacity(m.opacity);
        }
        set.Update(nullptr, glm::vec3(0.0f), 0.0f);
        std::vector<std::string> order;
        for (const auto& mesh : set.GetMeshList())
            order.push_back(mesh->GetName());
        EXPECT_EQ(order, c.order) << c.name;
    }
    // The appended tail keeps its creation order at the end.
    MeshSet set(nullptr, false);
    for (const char* name : {"near", "far"})
        set.AddMesh(BoxMesh(name, glm::vec3(name[0] == 'n' ? 1.0f : 8.0f), glm::vec3(name[0] == 'n' ? 2.0f : 9.0f)));
    for (const auto& mesh : set.GetMeshList())
        mesh->SetOpacity(1.0f);
    set.RemovePendingName("far", true);
    set.Update(nullptr, glm::vec3(0.0f), 0.0f);
    EXPECT_EQ(set.GetMeshList()[0]->GetName(), "near");
}

TEST(MeshSet, ReviewWalksTheUnreviewedTagRecordsByName)
{
    MeshSet set(nullptr, false);
    MeshManager manager;
    set.SetManager(&manager);
    const auto a = manager.AddMeshRecord("A");
    const auto b = manager.AddMeshRecord("B");
    const auto c = manager.AddMeshRecord("C");
    set.SetReviewMode(true);
    EXPECT_TRUE(set.GetReviewMode());
    EXPECT_EQ(set.GetCurrentReviewMesh(), c);
    EXPECT_TRUE(set.AdvanceToNextReviewMesh());
    EXPECT_EQ(set.GetCurrentReviewMesh(), a);
    set.SetCurrentReviewFlag(1);
    EXPECT_EQ(a->grade, 1);
    set.Update(nullptr, glm::vec3(0.0f), 0.5f);
    EXPECT_FLOAT_EQ(a->reviewTime, 0.5f);
    EXPECT_TRUE(set.AdvanceToNextReviewMesh());
    EXPECT_EQ(set.GetCurrentReviewMesh(), b);
    b->grade = 2;
    c->grade = 1;
    EXPECT_FALSE(set.AdvanceToNextReviewMesh());
    set.SetReviewMode(false);
    EXPECT_EQ(set.GetCurrentReviewMesh(), b);
}

TEST(MeshSet, RaysHitTheNearestVisibleMeshNotCutAway)
{
    MeshSet set(nullptr, false);
    // Empty: nothing hit, and the box is the origin alone.
    EXPECT_EQ(set.IntersectRay(glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f)).first, 3.4028235e38f);
    EXPECT_EQ(set.ComputeBoundingBox().boundsMin, glm::vec3(0.0f));
    EXPECT_EQ(set.ComputeBoundingBox().boundsMax, glm::vec3(0.0f));

    const auto near = BoxMesh("near", glm::vec3(2.0f, -1.0f, -1.0f), glm::vec3(3.0f, 1.0f, 1.0f));
    const auto far = BoxMesh("far", glm::vec3(6.0f, -1.0f, -1.0f), glm::vec3(7.0f, 1.0f, 1.0f));
    for (const auto& mesh : {near, far})
    {
        set.AddMesh(mesh);
        mesh->SetOpacity(1.0f);
    }
    const glm::vec3 origin(0.0f), along(0.5f, 0.0f, 0.0f);
    auto hit = set.IntersectRay(origin, along);
    EXPECT_EQ(hit.second, near);
    EXPECT_FLOAT_EQ(hit.first, 4.0f) << "in units of the direction's length";
    // A plane keeping x >= 4 cuts the near hit away: the far mesh is returned.
    set.SetCutPlane(glm::vec4(1.0f, 0.0f, 0.0f, -4.0f), 0);
    set.SetCutPlaneCount(1);
    hit = set.IntersectRay(origin, along);
    EXPECT_EQ(hit.second, far);
    EXPECT_FLOAT_EQ(hit.first, 12.0f);
    set.SetCutPlaneCount(0);
    // Hidden and fully transparent meshes are not hit.
    near->SetVisible(false);
    EXPECT_EQ(set.IntersectRay(origin, along).second, far);
    far->SetOpacity(0.0f);
    EXPECT_EQ(set.IntersectRay(origin, along).second, nullptr);
    // A mesh's own transformation moves what it hits.
    near->SetVisible(true);
    near->SetTransformation(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 5.0f, 0.0f)));
    EXPECT_EQ(set.IntersectRay(origin, along).second, nullptr);
    EXPECT_EQ(set.IntersectRay(glm::vec3(0.0f, 5.0f, 0.0f), along).second, near);

    // The box holds each mesh's bounding sphere (radius 1.733 x the largest half extent).
    MeshSet boxed(nullptr, false);
    boxed.AddMesh(BoxMesh("unit", glm::vec3(4.0f), glm::vec3(6.0f)));
    const MeshBoundingBox box = boxed.ComputeBoundingBox();
    EXPECT_EQ(box.boundsMin, glm::vec3(0.0f));
    EXPECT_NEAR(box.boundsMax.x, 5.0f + 1.733f, 1e-4f);
}

} // namespace
