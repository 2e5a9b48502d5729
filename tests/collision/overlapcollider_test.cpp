/*
 * Checks that sphere and box overlap queries against a collision model report the same triangles
 * as a plain loop over the mesh. A MeshModel builds one of four tree kinds over a mesh; a collider
 * then walks that tree, writes the touched triangle indices into the cache passed to Query, and
 * answers for contact status and test counts itself. The mesh has to outlive its MeshModel, whose
 * source points into the mesh's arrays. Colliders keep their settings from one query to the next
 * and caches keep their list, so the order of calls inside a test matters. Further tests cover
 * list growth, temporal reuse, poses and degenerate shapes.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "collision/boxoverlapcollider.h"
#include "collision/indexlist.h"
#include "collision/querycaches.h"
#include "collision/sphereoverlapcollider.h"
#include "meshgen.h"

using namespace Collision;
using CollisionTest::MeshModel;
using CollisionTest::TestMesh;

namespace
{

// Drops order and repeats, since a walk lists triangles in tree order. A triangle listed twice is
// invisible in the result, so callers that care also compare Count().
std::set<uint32_t> SetOf(const IndexList& list)
{
    return {list.Entries(), list.Entries() + list.Count()};
}

struct MeshCase
{
    const char* name;
    TestMesh mesh;
    int queries;
    // A query centre strays up to 2.4 x scale from the mesh centre on each axis, and radii and
    // half extents stay below 1 x scale.
    float scale; // query sizes, relative to the mesh
};

// The brute-force answer costs one test per triangle, so the query count bounds the run time: the
// 100k soup gets 40 queries, which is already 4 million triangle tests for each shape on each tree
// kind.
std::vector<MeshCase> Meshes()
{
    return {{"cube", CollisionTest::Cube(), 200, 1.0f},
            {"icosphere", CollisionTest::Icosphere(3), 200, 0.5f},
            {"flat grid", CollisionTest::FlatGrid(16, 0.3f), 200, 3.0f},
            {"duplicates", CollisionTest::Duplicates(6), 100, 0.5f},
            {"soup 5k", CollisionTest::RandomSoup(5000, 23), 200, 0.3f},
            {"soup 100k", CollisionTest::RandomSoup(100000, 24, 0.02f), 40, 0.1f}};
}

// Middle of the bounding box, not the mean of the vertices. FlatGrid(16, 0.3f) gives (8, 8, 0.3),
// so queries placed around it land on the grid rather than around the origin. A mesh without
// vertices would give not-a-number, from infinity minus infinity.
glm::vec3 CentreOf(const TestMesh& mesh)
{
    glm::vec3 lo(INFINITY), hi(-INFINITY);
    for (uint32_t v = 0; v < mesh.vertices.size() / 3; ++v)
    {
        lo = glm::min(lo, mesh.Vertex(v));
        hi = glm::max(hi, mesh.Vertex(v));
    }
    return (lo + hi) * 0.5f;
}

} // namespace

// Growth doubles while that adds no more than 65536 entries, then adds 65536 at a time: 100000
// becomes 165536. At 4294901760 the sum would be 2^32, which wraps to 0 in 32 bits, so the
// capacity has to stop at 4294967295. An empty list starts at 2.
TEST(IndexList, GrowsByDoublingButAtMost65536)
{
    const struct
    {
        uint32_t from, to;
    } cases[] = {{0, 2},           {2, 4},           {1000, 2000},           {65536, 131072},
                 {100000, 165536}, {3000000000u, 3000065536u}, {4294901760u, 4294967295u}};
    for (const auto& c : cases)
        EXPECT_EQ(IndexList::NextCapacity(c.from), c.to) << c.from;

    IndexList list;
    EXPECT_EQ(list.Capacity(), 0u);
    // Five entries take the capacity through 0, 2, 4 and 8; the fifth is the one that no longer
    // fits in 4.
    for (uint32_t i = 0; i < 5; ++i)
        list.Add(i * 10);
    EXPECT_EQ(list.Count(), 5u);
    EXPECT_EQ(list.Capacity(), 8u);
    EXPECT_EQ(list[4], 40u);
    // Reset forgets the entries but keeps the memory for the next query; Release gives up the
    // memory too.
    list.Reset();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Capacity(), 8u);
    list.Release();
    EXPECT_EQ(list.Capacity(), 0u);
}

// Each random query runs in three modes, exact, first contact and without triangle tests, and each
// mode is held against the same brute-force sets.
TEST(OverlapColliders, MatchBruteForceOnEveryTreeKind)
{
    for (const MeshCase& c : Meshes())
        for (const auto& kind : CollisionTest::kTreeKinds)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
            MeshModel built(c.mesh, kind);
            ASSERT_TRUE(built.built);
            const glm::vec3 centre = CentreOf(c.mesh);
            // Seeded anew for each tree kind, so that all four kinds answer the same queries and a
            // failure in just one of them points at its node layout.
            std::mt19937 random(99);
            std::uniform_real_distribution<float> place(-1.2f, 1.2f), size(0.0f, 1.0f);
            // Shared by all queries of a case, so each query also has to replace what the previous
            // one left in the list. Temporal coherence is not switched on here; with it the lists
            // would belong to an inflated shape and differ from brute force.
            SphereQueryCache sphereCache;
            BoxQueryCache boxCache;
            // Counts queries where both shapes touch something. Without the check after the loop,
            // a case whose queries all missed would pass by comparing empty sets.
            int touching = 0;
            for (int q = 0; q < c.queries; ++q)
            {
                // For the 5k soup, with scale 0.3, the centre moves up to 1.2 x 0.3 x 2 = 0.72 per
                // axis, which gives a mix of hits and misses.
                const glm::vec3 at = centre + glm::vec3(place(random), place(random), place(random)) * c.scale * 2.0f;
                const float radius = size(random) * c.scale;
                const Box box{at, glm::vec3(size(random), size(random), size(random)) * c.scale};

                SphereOverlapCollider sphere;
                ASSERT_TRUE(sphere.Query(sphereCache, {at, radius}, &built.model));
                // The brute-force test takes the squared radius, while the collider's sphere takes
                // the plain one.
                const auto bruteSphere = CollisionTest::BruteForceSphere(c.mesh, at, radius * radius);
                EXPECT_EQ(SetOf(sphereCache.touched), bruteSphere);
                // The sets are equal even if the walk listed a triangle twice; the raw count
                // catches that.
                EXPECT_EQ(sphereCache.touched.Count(), bruteSphere.size());
                EXPECT_EQ(sphere.GetContactStatus(), !bruteSphere.empty());

                BoxOverlapCollider boxes;
                ASSERT_TRUE(boxes.Query(boxCache, box, &built.model));
                const auto bruteBox = CollisionTest::BruteForceBox(c.mesh, box);
                EXPECT_EQ(SetOf(boxCache.touched), bruteBox);
                EXPECT_EQ(boxCache.touched.Count(), bruteBox.size());
                touching += !bruteBox.empty() && !bruteSphere.empty();

                // First contact: one true triangle, or none.
                sphere.SetFirstContact(true);
                ASSERT_TRUE(sphere.Query(sphereCache, {at, radius}, &built.model));
                // Which triangle comes first depends on the walk, so the test asks only for a
                // single entry that belongs to the brute-force set.
                EXPECT_EQ(sphereCache.touched.Count(), bruteSphere.empty() ? 0u : 1u);
                if (sphereCache.touched.Count() == 1)
                {
                    EXPECT_TRUE(bruteSphere.count(sphereCache.touched[0]));
                }
                boxes.SetFirstContact(true);
                ASSERT_TRUE(boxes.Query(boxCache, box, &built.model));
                EXPECT_EQ(boxCache.touched.Count(), bruteBox.empty() ? 0u : 1u);
                if (boxCache.touched.Count() == 1)
                {
                    EXPECT_TRUE(bruteBox.count(boxCache.touched[0]));
                }

                // Without triangle tests every triangle reached counts: a superset, and no
                // triangle test at all.
                boxes.SetFirstContact(false);
                // First contact has to be off before this query: it would stop at one triangle,
                // and the superset check would fail wherever brute force finds two or more.
                boxes.SetSkipPrimitiveTests(true);
                ASSERT_TRUE(boxes.Query(boxCache, box, &built.model));
                const auto reached = SetOf(boxCache.touched);
                EXPECT_TRUE(std::includes(reached.begin(), reached.end(), bruteBox.begin(), bruteBox.end()));
                EXPECT_EQ(boxes.GetTriangleTests(), 0u);
                sphere.SetFirstContact(false);
                sphere.SetSkipPrimitiveTests(true);
                ASSERT_TRUE(sphere.Query(sphereCache, {at, radius}, &built.model));
                const auto reachedBySphere = SetOf(sphereCache.touched);
                EXPECT_TRUE(std::includes(reachedBySphere.begin(), reachedBySphere.end(), bruteSphere.begin(),
                                          bruteSphere.end()));
            }
            EXPECT_GT(touching, 0);
        }
}

// With a squared radius of 0, only a centre that coincides with a vertex counts as contact. (0.25,
// 0.25, 0) lies within the first triangle and (0.5, 0, 0) on its edge, yet both are expected to
// miss. Code that relies on point queries must not expect hits there.
TEST(SphereOverlapCollider, RadiusZeroTouchesOnlyAtAVertex)
{
    TestMesh mesh;
    mesh.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    mesh.AddTriangle({3, 0, 0}, {4, 0, 0}, {3, 1, 0});
    const struct
    {
        glm::vec3 centre;
        bool touches;
    } cases[] = {{{0, 0, 0}, true}, {{1, 0, 0}, true}, {{3, 1, 0}, true},
                 {{0.25f, 0.25f, 0}, false}, {{0.5f, 0, 0}, false}, {{2, 0, 0}, false}};
    for (const auto& kind : CollisionTest::kTreeKinds)
    {
        MeshModel built(mesh, kind);
        for (const auto& c : cases)
        {
            SphereQueryCache cache;
            SphereOverlapCollider collider;
            ASSERT_TRUE(collider.Query(cache, {c.centre, 0.0f}, &built.model));
            EXPECT_EQ(collider.GetContactStatus(), c.touches) << kind.name << " " << c.centre.x << "," << c.centre.y;
        }
    }
}

// A node box wholly inside the sphere lets the walk list its whole subtree untested. Here that
// happens at the root, so one box test yields all 20 x 4^2 = 320 triangles, and count and set size
// together show that each is listed once.
TEST(SphereOverlapCollider, SphereAroundEverythingListsWithoutTriangleTests)
{
    const TestMesh mesh = CollisionTest::Icosphere(2);
    for (const auto& kind : CollisionTest::kTreeKinds)
    {
        MeshModel built(mesh, kind);
        SphereQueryCache cache;
        SphereOverlapCollider collider;
        ASSERT_TRUE(collider.Query(cache, {{0, 0, 0}, 2.0f}, &built.model)); // root box corners at ~1.73
        EXPECT_EQ(collider.GetTriangleTests(), 0u) << kind.name;
        EXPECT_EQ(collider.GetBoxTests(), 1u);
        EXPECT_EQ(cache.touched.Count(), mesh.TriangleCount());
        EXPECT_EQ(SetOf(cache.touched).size(), mesh.TriangleCount());
    }
}

// Follows one cache through reuse, a larger sphere, a change of model and a rebuild. Each step
// depends on what the step before left in the cache.
TEST(SphereOverlapCollider, TemporalCoherenceReusesTheInflatedSphere)
{
    const TestMesh mesh = CollisionTest::RandomSoup(3000, 51);
    // Small enough to miss: its nearest corner is about 0.296 from the query centre, beyond even
    // the inflated radius of 0.25 x sqrt(1.1), about 0.262.
    const TestMesh other = CollisionTest::Cube(0.05f);
    MeshModel built(mesh, CollisionTest::kTreeKinds[3]);
    MeshModel second(other, CollisionTest::kTreeKinds[3]);
    SphereQueryCache cache;
    SphereOverlapCollider collider;
    collider.SetTemporalCoherence(true);

    const glm::vec3 centre(0.1f, 0.2f, 0.3f);
    ASSERT_TRUE(collider.Query(cache, {centre, 0.2f}, &built.model));
    EXPECT_FALSE(collider.GetTemporalHit());
    EXPECT_GT(collider.GetBoxTests(), 0u);
    // The walk used the inflated squared radius 0.04 x 1.1.
    EXPECT_FLOAT_EQ(cache.squaredRadius, 0.2f * 0.2f * 1.1f);
    EXPECT_EQ(SetOf(cache.touched), CollisionTest::BruteForceSphere(mesh, centre, 0.2f * 0.2f * 1.1f));
    const auto first = SetOf(cache.touched);
    ASSERT_FALSE(first.empty());

    // Inside the inflated sphere: the cached answer, no walk.
    ASSERT_TRUE(collider.Query(cache, {centre + glm::vec3(0.001f, 0, 0), 0.2f}, &built.model));
    EXPECT_TRUE(collider.GetTemporalHit());
    EXPECT_TRUE(collider.GetContactStatus());
    EXPECT_EQ(collider.GetBoxTests(), 0u);
    EXPECT_EQ(SetOf(cache.touched), first);

    // A larger sphere walks again.
    ASSERT_TRUE(collider.Query(cache, {centre, 0.25f}, &built.model));
    EXPECT_FALSE(collider.GetTemporalHit());
    EXPECT_GT(collider.GetBoxTests(), 0u);

    // Another model with the same cache discards the first model's list.
    ASSERT_TRUE(collider.Query(cache, {centre, 0.25f}, &second.model));
    EXPECT_FALSE(collider.GetTemporalHit());
    EXPECT_FALSE(collider.GetContactStatus());
    EXPECT_EQ(cache.touched.Count(), 0u);

    // A model rebuilt since the cache was filled is not the model the cache saw.
    ASSERT_TRUE(collider.Query(cache, {centre, 0.2f}, &built.model));
    CollisionModelCreateInfo info;
    info.source = &built.source;
    ASSERT_TRUE(built.model.Build(info));
    ASSERT_TRUE(collider.Query(cache, {centre, 0.2f}, &built.model));
    EXPECT_FALSE(collider.GetTemporalHit());
    EXPECT_GT(collider.GetBoxTests(), 0u);
}

TEST(SphereOverlapCollider, FirstContactHintFromAnotherModelIsCheckedAgainstItsSize)
{
    // The cache's first entry comes from a large mesh; the next model has 12 triangles. An
    // index beyond them is ignored and the walk answers.
    const TestMesh large = CollisionTest::RandomSoup(5000, 61);
    const TestMesh cube = CollisionTest::Cube();
    MeshModel big(large, CollisionTest::kTreeKinds[3]);
    MeshModel small(cube, CollisionTest::kTreeKinds[3]);
    for (bool boxes : {false, true})
    {
        SphereQueryCache sphereCache;
        BoxQueryCache boxCache;
        IndexList& list = boxes ? boxCache.touched : sphereCache.touched;
        // Index 4999 is the last triangle of a 5000-triangle mesh, while the cube's indices run
        // from 0 to 11. Using it unchecked would read past the cube's arrays.
        list.Add(4999);
        OverlapCollider* collider;
        SphereOverlapCollider sphere;
        BoxOverlapCollider box;
        // Settings and results go through the common base, but Query is called on the concrete
        // collider, because each shape has its own cache type.
        collider = boxes ? static_cast<OverlapCollider*>(&box) : &sphere;
        collider->SetFirstContact(true);
        collider->SetTemporalCoherence(true);
        if (boxes)
            ASSERT_TRUE(box.Query(boxCache, {{1, 0, 0}, {0.1f, 0.1f, 0.1f}}, &small.model));
        else
            ASSERT_TRUE(sphere.Query(sphereCache, {{1, 0, 0}, 0.1f}, &small.model));
        EXPECT_TRUE(collider->GetContactStatus());
        EXPECT_FALSE(collider->GetTemporalHit());
        ASSERT_EQ(list.Count(), 1u);
        EXPECT_LT(list[0], cube.TriangleCount());
        // The hint is now a triangle of this model and answers the next query.
        if (boxes)
            ASSERT_TRUE(box.Query(boxCache, {{1, 0, 0}, {0.1f, 0.1f, 0.1f}}, &small.model));
        else
            ASSERT_TRUE(sphere.Query(sphereCache, {{1, 0, 0}, 0.1f}, &small.model));
        EXPECT_TRUE(collider->GetTemporalHit());
        // No box test means that the remembered triangle was tried before any node of the tree.
        EXPECT_EQ(collider->GetBoxTests(), 0u);
    }
}

TEST(SphereOverlapCollider, MatricesPlaceSphereAndModel)
{
    // Sphere pose moves by (0, 0, 5); model pose moves by (0, 0, 5) too: the query is the
    // untransformed one.
    const TestMesh mesh = CollisionTest::RandomSoup(1000, 71);
    MeshModel built(mesh, CollisionTest::kTreeKinds[3]);
    // The translation sits in the last group of four.
    const Matrix4x4 lift{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}}};
    const glm::vec3 centre(0.2f, -0.1f, 0.3f);
    SphereQueryCache cache;
    SphereOverlapCollider collider;
    ASSERT_TRUE(collider.Query(cache, {centre, 0.3f}, &built.model, &lift, &lift));
    EXPECT_EQ(SetOf(cache.touched), CollisionTest::BruteForceSphere(mesh, centre, 0.09f));
    // Without a model pose the sphere stays lifted, to z = 5.3 in model space. The soup reaches no
    // higher than about z = 1.1, so the expected set is empty and the first query's entries must
    // be gone.
    ASSERT_TRUE(collider.Query(cache, {centre, 0.3f}, &built.model, &lift, nullptr));
    EXPECT_EQ(SetOf(cache.touched), CollisionTest::BruteForceSphere(mesh, centre + glm::vec3(0, 0, 5), 0.09f));
}

// Contact is inclusive: sharing a single plane, line or point with a triangle is enough, even for
// a box of zero size. The mesh is a surface without volume, so a box floating inside the cube
// touches nothing.
TEST(BoxOverlapCollider, TouchingAtFaceEdgeAndCornerCounts)
{
    const TestMesh mesh = CollisionTest::Cube();
    const struct
    {
        const char* name;
        glm::vec3 lo, hi;
        bool touches;
    } cases[] = {
        {"face", {1, -0.5f, -0.5f}, {2, 0.5f, 0.5f}, true},
        {"edge", {1, 1, -0.5f}, {2, 2, 0.5f}, true},
        {"corner", {1, 1, 1}, {2, 2, 2}, true},
        {"point on a face", {1, 0.25f, 0.25f}, {1, 0.25f, 0.25f}, true},
        {"point on a corner", {-1, -1, -1}, {-1, -1, -1}, true},
        {"just off a face", {1.001f, -0.5f, -0.5f}, {2, 0.5f, 0.5f}, false},
        {"inside, touching nothing", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, false},
        {"around everything", {-3, -3, -3}, {3, 3, 3}, true},
    };
    for (const auto& kind : CollisionTest::kTreeKinds)
    {
        MeshModel built(mesh, kind);
        for (const auto& c : cases)
        {
            BoxQueryCache cache;
            BoxOverlapCollider collider;
            // Turns corners into centre and half extents. For the face case x runs from 1 to 2,
            // giving 1.5 and 0.5, which floats hold exactly, so the box face lies exactly on the
            // cube's face.
            ASSERT_TRUE(collider.Query(cache, {(c.lo + c.hi) * 0.5f, (c.hi - c.lo) * 0.5f}, &built.model));
            EXPECT_EQ(collider.GetContactStatus(), c.touches) << kind.name << ": " << c.name;
        }
    }
}

// The box counterpart of the sphere's reuse test. Here the factor 1.1 applies to the half extents
// themselves, where for the sphere it applies to the squared radius.
TEST(BoxOverlapCollider, TemporalCoherenceReusesTheInflatedBox)
{
    const TestMesh mesh = CollisionTest::RandomSoup(3000, 81);
    MeshModel built(mesh, CollisionTest::kTreeKinds[0]);
    BoxQueryCache cache;
    BoxOverlapCollider collider;
    collider.SetTemporalCoherence(true);
    const Box box{{0.1f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.3f}};
    ASSERT_TRUE(collider.Query(cache, box, &built.model));
    EXPECT_FALSE(collider.GetTemporalHit());
    const Box inflated{box.centre, box.extents * 1.1f};
    EXPECT_EQ(SetOf(cache.touched), CollisionTest::BruteForceBox(mesh, inflated));
    const auto first = SetOf(cache.touched);
    ASSERT_FALSE(first.empty());

    // The inflated box spans x from -0.12 to 0.32 and the moved one from -0.09 to 0.31, so the
    // cached list covers it.
    ASSERT_TRUE(collider.Query(cache, {{0.11f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.3f}}, &built.model));
    EXPECT_TRUE(collider.GetTemporalHit());
    EXPECT_EQ(collider.GetBoxTests(), 0u);
    EXPECT_EQ(SetOf(cache.touched), first);

    // This box reaches x = 0.7, past the cached 0.32, which forces a new walk.
    ASSERT_TRUE(collider.Query(cache, {{0.5f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.3f}}, &built.model));
    EXPECT_FALSE(collider.GetTemporalHit());
    EXPECT_GT(collider.GetBoxTests(), 0u);
}

TEST(OverlapColliders, FlatMeshesTouchAtEveryVertex)
{
    // A grid flat on z: a point box and a radius-0 sphere on any vertex touch it, and so do
    // the whole grid's triangles around that vertex, on every tree kind.
    // At 0.9, 1.3 and -5.1 the truncated centre lands one step below the plane.
    for (float height : {0.3f, 0.9f, 1.3f, -5.1f, -7.77f, 123.456f, 1e-3f, 0.0f})
        for (const auto& kind : CollisionTest::kTreeKinds)
        {
            const TestMesh mesh = CollisionTest::FlatGrid(8, height, 0.37f);
            MeshModel built(mesh, kind);
            for (uint32_t v = 0; v < mesh.vertices.size() / 3; ++v)
            {
                const glm::vec3 p = mesh.Vertex(v);
                BoxQueryCache boxCache;
                BoxOverlapCollider box;
                ASSERT_TRUE(box.Query(boxCache, {p, glm::vec3(0.0f)}, &built.model));
                EXPECT_EQ(SetOf(boxCache.touched), CollisionTest::BruteForceBox(mesh, {p, glm::vec3(0.0f)}));
                // Asserted apart from the set comparison, which would also pass if walk and brute
                // force both found nothing.
                EXPECT_TRUE(box.GetContactStatus()) << kind.name << " z " << height << " vertex " << v;
                SphereQueryCache sphereCache;
                SphereOverlapCollider sphere;
                ASSERT_TRUE(sphere.Query(sphereCache, {p, 0.0f}, &built.model));
                EXPECT_TRUE(sphere.GetContactStatus()) << kind.name << " z " << height << " vertex " << v;
            }
        }
}

// A model of one triangle has to reject a miss even when triangle tests are skipped, so the
// expectations are the same for both settings. The triangle lies in z = 0: the sphere of radius
// 0.2 reaches it from z = 0.1 but not from 0.3, and the box spans z from 0 to 0.2, just touching,
// then from 0.2 to 0.4.
TEST(OverlapColliders, SingleTriangleModels)
{
    const TestMesh mesh = CollisionTest::Duplicates(1);
    MeshModel built(mesh, CollisionTest::kTreeKinds[3]);
    for (bool skip : {false, true})
    {
        SphereQueryCache sphereCache;
        SphereOverlapCollider sphere;
        sphere.SetSkipPrimitiveTests(skip);
        ASSERT_TRUE(sphere.Query(sphereCache, {{0.2f, 0.2f, 0.1f}, 0.2f}, &built.model));
        EXPECT_TRUE(sphere.GetContactStatus());
        ASSERT_TRUE(sphere.Query(sphereCache, {{0.2f, 0.2f, 0.3f}, 0.2f}, &built.model));
        EXPECT_FALSE(sphere.GetContactStatus());

        BoxQueryCache boxCache;
        BoxOverlapCollider box;
        box.SetSkipPrimitiveTests(skip);
        ASSERT_TRUE(box.Query(boxCache, {{0.2f, 0.2f, 0.1f}, glm::vec3(0.1f)}, &built.model));
        EXPECT_TRUE(box.GetContactStatus());
        ASSERT_TRUE(box.Query(boxCache, {{0.2f, 0.2f, 0.3f}, glm::vec3(0.1f)}, &built.model));
        EXPECT_FALSE(box.GetContactStatus());
    }
}

// A false return means the query could not be run, unlike a miss, which returns true with no
// contact. The list keeps its old entry in that case, so callers must look at the return value
// before they read it.
TEST(OverlapColliders, ModelWithoutSourceLeavesTheListAlone)
{
    CollisionModel unbuilt;
    SphereQueryCache sphereCache;
    sphereCache.touched.Add(7);
    SphereOverlapCollider sphere;
    EXPECT_FALSE(sphere.Query(sphereCache, {{0, 0, 0}, 1.0f}, &unbuilt));
    EXPECT_FALSE(sphere.Query(sphereCache, {{0, 0, 0}, 1.0f}, nullptr));
    // No contact is reported although the list still holds an entry: the status describes the last
    // query, not the contents of the cache.
    EXPECT_FALSE(sphere.GetContactStatus());
    EXPECT_EQ(sphereCache.touched.Count(), 1u);
    BoxQueryCache boxCache;
    BoxOverlapCollider box;
    EXPECT_FALSE(box.Query(boxCache, {}, &unbuilt));
    EXPECT_FALSE(box.GetContactStatus());
}
