/*
 * These tests drive a ray query over a triangle mesh and compare its answers with exhaustive
 * testing or with small meshes whose result can be worked out by hand. A mesh is built into a
 * model for one tree kind; a collider is then configured, queried with a ray, and read back
 * through its getters or through a hit callback. Settings and user data go in before the query,
 * and results belong to the latest one. Most tests repeat over the table of tree kinds, so the
 * same expectations bind the different node layouts. The last test calls the two triangle routines
 * directly, with no tree.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "collision/raycollider.h"
#include "meshgen.h"

using namespace Collision;
using CollisionTest::MeshModel;
using CollisionTest::TestMesh;

namespace
{

// Collects what the callback reports for one query. A multiset keeps repeats, so a triangle
// reported twice shows up as a larger size, and the infinite start value lets the first finite
// distance become the nearest.
struct Recorded
{
    std::multiset<uint32_t> hits;
    float nearest = INFINITY;
};

// The user pointer comes back untyped, so it must be the address of a live Recorded, set with
// SetUserData before the query runs.
void RecordHit(const RayHit& hit, void* user)
{
    auto& recorded = *static_cast<Recorded*>(user);
    recorded.hits.insert(hit.triangle);
    recorded.nearest = std::min(recorded.nearest, hit.distance);
}

// Rays from around the mesh toward points inside its bounds, so that most of them hit.
std::vector<Ray> RandomRays(const TestMesh& mesh, int count, uint32_t seed)
{
    glm::vec3 lo(INFINITY), hi(-INFINITY);
    for (uint32_t v = 0; v < mesh.vertices.size() / 3; ++v)
    {
        lo = glm::min(lo, mesh.Vertex(v));
        hi = glm::max(hi, mesh.Vertex(v));
    }
    // A mesh with no extent along some axis would put origins and targets in its own plane. With
    // the floor of 0.1, such an axis still spreads origins up to 0.15 and targets up to 0.05 from
    // the centre.
    const glm::vec3 centre = (lo + hi) * 0.5f, size = glm::max(hi - lo, glm::vec3(0.1f));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), scale(0.2f, 3.0f);
    std::vector<Ray> rays;
    for (int i = 0; i < count; ++i)
    {
        // Origins fill a box three times the mesh's extents, so some start inside the bounds. The
        // 0.5 factor on the next line keeps targets within the bounds, apart from axes widened by
        // the floor above.
        const glm::vec3 origin = centre + size * glm::vec3(unit(random), unit(random), unit(random)) * 1.5f;
        const glm::vec3 target = centre + size * glm::vec3(unit(random), unit(random), unit(random)) * 0.5f;
        // Directions are deliberately left unnormalised: with scale s the target lies at origin +
        // direction / s, so queries have to cope with directions of many lengths.
        rays.push_back({origin, (target - origin) * scale(random)});
    }
    return rays;
}

struct RayMeshCase
{
    const char* name;
    TestMesh mesh;
    int rays;
};

std::vector<RayMeshCase> RayMeshes()
{
    // The ray count falls as the mesh grows, because the matching test runs each ray through four
    // setting combinations with two queries each: 60 rays already mean 480 queries per tree kind.
    return {{"cube", CollisionTest::Cube(), 300},
            {"icosphere", CollisionTest::Icosphere(3), 300},
            {"flat grid", CollisionTest::FlatGrid(16, 0.3f), 300},
            {"duplicates", CollisionTest::Duplicates(6), 100},
            {"soup 5k", CollisionTest::RandomSoup(5000, 21), 300},
            {"soup 100k", CollisionTest::RandomSoup(100000, 22, 0.02f), 60}};
}

} // namespace

TEST(RayCollider, MatchesBruteForceOnEveryTreeKind)
{
    for (const RayMeshCase& c : RayMeshes())
        for (const auto& kind : CollisionTest::kTreeKinds)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
            MeshModel built(c.mesh, kind);
            ASSERT_TRUE(built.built);
            // Reseeding for each mesh and tree kind repeats the same segment lengths, and the rays
            // come from a fixed seed as well, so a failure in just one kind points to its tree and
            // not to different input.
            std::mt19937 random(5);
            std::uniform_real_distribution<float> segment(0.0f, 2.0f);
            int hitRays = 0;
            for (const Ray& ray : RandomRays(c.mesh, c.rays, 17))
                for (bool culling : {false, true})
                    for (bool segmentMode : {false, true})
                    {
                        // The generator is only advanced in segment mode; the other branch uses
                        // FLT_MAX as the unbounded ray.
                        const float maxDistance = segmentMode ? segment(random) : FLT_MAX;
                        const auto brute = CollisionTest::BruteForceRay(c.mesh, ray, culling, maxDistance);
                        Recorded recorded;
                        // A new collider for each combination keeps settings and counters from
                        // carrying over into the next one.
                        RayCollider collider;
                        collider.SetCulling(culling);
                        collider.SetMaxDistance(maxDistance);
                        collider.SetHitCallback(&RecordHit);
                        collider.SetUserData(&recorded);
                        ASSERT_TRUE(collider.Query(ray, &built.model));
                        // The multiset is reduced to a set here so that this check is about which
                        // triangles were hit; the size check after it catches repeats.
                        EXPECT_EQ(std::set<uint32_t>(recorded.hits.begin(), recorded.hits.end()), brute.hits);
                        EXPECT_EQ(recorded.hits.size(), brute.hits.size()); // each hit reported once
                        EXPECT_EQ(collider.GetIntersections(), brute.hits.size());
                        EXPECT_EQ(collider.GetContactStatus(), !brute.hits.empty());
                        // Even the worst walk may test a triangle at most once, so brute force is
                        // the ceiling.
                        EXPECT_LE(collider.GetTriangleTests(), c.mesh.TriangleCount());
                        if (!brute.hits.empty())
                        {
                            // Exact equality is intended: the walk and the brute force must arrive
                            // at the same float, so a change to the order of arithmetic in just
                            // one of them can fail here.
                            EXPECT_EQ(recorded.nearest, brute.nearest);
                            ++hitRays;
                        }

                        // First contact: exactly one true hit, or none.
                        Recorded first;
                        // The same collider goes on with its culling, distance bound and callback;
                        // only the stopping rule and the receiver change.
                        collider.SetFirstContact(true);
                        collider.SetUserData(&first);
                        ASSERT_TRUE(collider.Query(ray, &built.model));
                        EXPECT_EQ(first.hits.size(), brute.hits.empty() ? 0u : 1u);
                        if (!first.hits.empty())
                        {
                            // First contact promises some true hit, not the nearest one, so
                            // membership in the brute force set is all that can be asked.
                            EXPECT_TRUE(brute.hits.count(*first.hits.begin()));
                        }
                    }
            // If each ray missed, the comparisons above would match empty sets and prove little.
            EXPECT_GT(hitRays, 0);
        }
}

// Expects the quantized tree to cost at least as many box and triangle tests as the float tree on
// the same mesh. That fits quantized boxes that may be larger than the float ones but must not be
// smaller, since a box that shrank could lose hits.
TEST(RayCollider, QuantizedWalksVisitAtLeastTheFloatWalksNodes)
{
    const TestMesh mesh = CollisionTest::RandomSoup(3000, 31);
    // The indices 1 and 3 depend on the order of the kind table; reordering it changes which trees
    // are compared here.
    MeshModel paired(mesh, CollisionTest::kTreeKinds[1]);
    MeshModel quantized(mesh, CollisionTest::kTreeKinds[3]);
    for (const Ray& ray : RandomRays(mesh, 100, 3))
    {
        RayCollider a, b;
        a.Query(ray, &paired.model);
        b.Query(ray, &quantized.model);
        EXPECT_GE(b.GetBoxTests(), a.GetBoxTests());
        EXPECT_GE(b.GetTriangleTests(), a.GetTriangleTests());
    }
}

TEST(RayCollider, SignOfAZeroDistanceDecides)
{
    // The origin lies on the triangle: going down the distance is +0.0 (a hit), going up it
    // is -0.0 (no hit), with culling off.
    TestMesh mesh;
    mesh.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    mesh.AddTriangle({5, 5, 5}, {6, 5, 5}, {5, 6, 5}); // a second triangle, so there is a tree
    struct Case
    {
        glm::vec3 direction;
        bool hit;
    } cases[] = {{{0, 0, -1}, true}, {{0, 0, 1}, false}};
    for (const auto& kind : CollisionTest::kTreeKinds)
        for (const Case& c : cases)
        {
            MeshModel built(mesh, kind);
            RayCollider collider;
            collider.SetCulling(false);
            // The point (0.25, 0.25) is strictly inside the triangle, as 0.25 + 0.25 < 1, so only
            // the sign of the distance can decide the result.
            ASSERT_TRUE(collider.Query({{0.25f, 0.25f, 0.0f}, c.direction}, &built.model));
            EXPECT_EQ(collider.GetContactStatus(), c.hit) << kind.name;
            if (c.hit)
            {
                // An equality test cannot do this job, because +0.0 == -0.0 is true; signbit tells
                // them apart.
                EXPECT_FALSE(std::signbit(collider.GetCurrentHit().distance));
            }
        }
}

TEST(RayCollider, SharedEdgeCountsOnBothTriangles)
{
    TestMesh mesh;
    mesh.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    mesh.AddTriangle({1, 0, 0}, {1, 1, 0}, {0, 1, 0});
    for (const auto& kind : CollisionTest::kTreeKinds)
    {
        MeshModel built(mesh, kind);
        RayCollider collider;
        // The point is the middle of the edge x + y = 1. In the first triangle its barycentric
        // coordinates are 0.5 and 0.5 with sum 1; in the second they are 0 and 0.5. Both limits
        // therefore have to count as inside. Culling is on by default, and the ray meets the front
        // faces.
        ASSERT_TRUE(collider.Query({{0.5f, 0.5f, 1.0f}, {0, 0, -1}}, &built.model));
        EXPECT_EQ(collider.GetIntersections(), 2u) << kind.name;
        // From below, culling hides both (they face +z) ...
        ASSERT_TRUE(collider.Query({{0.5f, 0.5f, -1.0f}, {0, 0, 1}}, &built.model));
        // The collider reported 2 just before, so this also requires a query to restart the count.
        EXPECT_EQ(collider.GetIntersections(), 0u);
        // ... and without culling the back faces count as the triangle tests say (the scaled
        // barycentric sums may round either way on the edge).
        collider.SetCulling(false);
        const Ray below{{0.5f, 0.5f, -1.0f}, {0, 0, 1}};
        ASSERT_TRUE(collider.Query(below, &built.model));
        EXPECT_GE(collider.GetIntersections(), 1u);
        // Brute force supplies the expected count because rounding on the edge may drop one of the
        // two triangles, which makes a fixed 2 too strict.
        EXPECT_EQ(collider.GetIntersections(), CollisionTest::BruteForceRay(mesh, below, false).hits.size());
    }
}

TEST(RayCollider, AxisRayThroughAVertexOfBackFacesHits)
{
    // Four triangles around the vertex (0, 0, 0), facing +z; a ray from above along -z through
    // the vertex meets their back faces with zero barycentric coordinates (of either sign).
    TestMesh mesh;
    // The edge order gives the normal (0, 1, 0) x (1, 0, 0) = (0, 0, -1), and the other three
    // triangles wind the same way. The downward ray thus meets back faces, which is why culling is
    // turned off below.
    mesh.AddTriangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0});
    mesh.AddTriangle({0, 0, 0}, {-1, 0, 0}, {0, 1, 0});
    mesh.AddTriangle({0, 0, 0}, {0, -1, 0}, {-1, 0, 0});
    mesh.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, -1, 0});
    for (const auto& kind : CollisionTest::kTreeKinds)
    {
        MeshModel built(mesh, kind);
        RayCollider collider;
        collider.SetCulling(false);
        ASSERT_TRUE(collider.Query({{0.0f, 0.0f, 2.0f}, {0, 0, -1}}, &built.model));
        // Only contact and distance are checked, not how many of the four triangles report the
        // shared vertex.
        EXPECT_TRUE(collider.GetContactStatus()) << kind.name;
        EXPECT_FLOAT_EQ(collider.GetCurrentHit().distance, 2.0f) << kind.name;
    }
}

TEST(RayCollider, SegmentsStopAtTheirEnd)
{
    const TestMesh mesh = CollisionTest::Cube();
    struct Case
    {
        float maxDistance;
        uint32_t hits;
    } cases[] = {{0.0f, 0}, {0.99f, 0}, {1.0f, 0}, {1.01f, 1}, {2.99f, 1}, {3.01f, 2}, {FLT_MAX, 2}};
    for (const auto& kind : CollisionTest::kTreeKinds)
    {
        MeshModel built(mesh, kind);
        for (const Case& c : cases)
        {
            // From z = 2 straight down: faces at z = 1 (distance 1) and z = -1 (distance 3).
            RayCollider collider;
            // The ray leaves through the lower face from behind, so the expected count of 2 needs
            // back faces to be counted.
            collider.SetCulling(false);
            collider.SetMaxDistance(c.maxDistance);
            // With x = 0.1 and y = 0.2 the ray stays off both diagonals of the square faces, so
            // each face gives one hit however it is split.
            ASSERT_TRUE(collider.Query({{0.1f, 0.2f, 2.0f}, {0, 0, -1}}, &built.model));
            EXPECT_EQ(collider.GetIntersections(), c.hits) << kind.name << " " << c.maxDistance;
        }
    }
}

TEST(RayCollider, CrossingsCountASurfaceOnceWhereverTheRayMeetsIt)
{
    // The square [-1, 1]^2 at z = 0, four triangles around its centre, two facing each way.
    TestMesh mesh;
    mesh.AddTriangle({0, 0, 0}, {0, 1, 0}, {1, 0, 0});
    mesh.AddTriangle({0, 0, 0}, {0, 1, 0}, {-1, 0, 0});
    mesh.AddTriangle({0, 0, 0}, {0, -1, 0}, {-1, 0, 0});
    mesh.AddTriangle({0, 0, 0}, {0, -1, 0}, {1, 0, 0});
    // These four fill the corners outside |x| + |y| = 1. The point (0.5, 0.5) lies on the edge
    // this triangle shares with the first one, which is the diagonal edge case below.
    mesh.AddTriangle({1, 0, 0}, {0, 1, 0}, {1, 1, 0});
    mesh.AddTriangle({-1, 0, 0}, {0, 1, 0}, {-1, 1, 0});
    mesh.AddTriangle({-1, 0, 0}, {0, -1, 0}, {-1, -1, 0});
    mesh.AddTriangle({1, 0, 0}, {0, -1, 0}, {1, -1, 0});
    const struct
    {
        const char* name;
        Ray ray;
        float maxDistance;
        uint32_t crossings;
    } cases[] = {
        {"inside a triangle", {{0.2f, 0.1f, 2.0f}, {0, 0, -1}}, FLT_MAX, 1},
        {"through the centre", {{0, 0, 2.0f}, {0, 0, -1}}, FLT_MAX, 1},
        {"through the centre, slanted", {{1, 2, 2.0f}, {-0.5f, -1, -1}}, FLT_MAX, 1},
        {"through an edge", {{0.5f, 0, -2.0f}, {0, 0, 1}}, FLT_MAX, 1},
        {"through a diagonal edge", {{0.5f, 0.5f, 2.0f}, {0, 0, -1}}, FLT_MAX, 1},
        {"beside the square", {{1.5f, 0, 2.0f}, {0, 0, -1}}, FLT_MAX, 0},
        {"segment ending before the surface", {{0, 0, 2.0f}, {0, 0, -1}}, 1.5f, 0},
        {"segment passing the surface", {{0, 0, 2.0f}, {0, 0, -1}}, 2.5f, 1},
        {"pointing away", {{0, 0, 2.0f}, {0, 0, 1}}, FLT_MAX, 0},
        {"in the surface's plane", {{-2, 0, 0}, {1, 0, 0}}, FLT_MAX, 0},
    };
    for (const auto& kind : CollisionTest::kTreeKinds)
    {
        MeshModel built(mesh, kind);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            RayCollider collider;
            // Culling must not affect crossings. The ray at (0.2, 0.1) comes down on the first
            // triangle, whose normal is -z, so it meets a back face and is still expected to count
            // once.
            collider.SetCulling(true);
            collider.SetCountCrossings(true);
            collider.SetMaxDistance(c.maxDistance);
            ASSERT_TRUE(collider.Query(c.ray, &built.model));
            EXPECT_EQ(collider.GetCrossings(), c.crossings);
            if (c.crossings != 0)
            {
                // Distances are multiples of the direction vector, not lengths. The slanted ray
                // has a direction of length 1.5 and reaches z = 0 at -2 / -1 = 2, where x = 1 - 2
                // * 0.5 = 0 and y = 2 - 2 * 1 = 0.
                EXPECT_FLOAT_EQ(collider.GetNearestCrossing(), -c.ray.origin.z / c.ray.direction.z);
            }
        }
    }
}

TEST(RayCollider, SingleTriangleIsAnsweredWithoutAWalk)
{
    const TestMesh mesh = CollisionTest::Duplicates(1);
    MeshModel built(mesh, CollisionTest::kTreeKinds[3]);
    RayCollider collider;
    // Temporal coherence needs first contact mode. Both are on here to show that even then a
    // single triangle model bypasses the cache.
    collider.SetFirstContact(true);
    collider.SetTemporalCoherence(true);
    uint32_t cache = RayCollider::kNoCachedTriangle;
    ASSERT_TRUE(collider.Query({{0.2f, 0.2f, 1.0f}, {0, 0, -1}}, &built.model, nullptr, &cache));
    EXPECT_TRUE(collider.GetContactStatus());
    EXPECT_EQ(collider.GetBoxTests(), 0u);
    EXPECT_EQ(collider.GetTriangleTests(), 1u);
    // The cache keeps its initial value despite the hit, so a caller cannot take an empty cache as
    // proof of a miss.
    EXPECT_EQ(cache, RayCollider::kNoCachedTriangle);
    EXPECT_FLOAT_EQ(collider.GetCurrentHit().distance, 1.0f);
    EXPECT_FLOAT_EQ(collider.GetCurrentHit().u, 0.2f);
    EXPECT_FLOAT_EQ(collider.GetCurrentHit().v, 0.2f);
}

TEST(RayCollider, TemporalCoherenceAnswersFromTheCache)
{
    const TestMesh mesh = CollisionTest::Icosphere(3);
    for (const auto& kind : CollisionTest::kTreeKinds)
    {
        SCOPED_TRACE(kind.name);
        MeshModel built(mesh, kind);
        RayCollider collider;
        collider.SetFirstContact(true);
        collider.SetTemporalCoherence(true);
        const Ray ray{{0.1f, 0.2f, 3.0f}, {0, 0, -1}};
        // The sentinel means there is nothing to try first, so the first query has to walk the
        // tree and then stores the triangle it found.
        uint32_t cache = RayCollider::kNoCachedTriangle;
        ASSERT_TRUE(collider.Query(ray, &built.model, nullptr, &cache));
        ASSERT_TRUE(collider.GetContactStatus());
        EXPECT_FALSE(collider.GetTemporalHit());
        EXPECT_GT(collider.GetBoxTests(), 0u);
        const uint32_t first = cache;
        ASSERT_NE(first, RayCollider::kNoCachedTriangle);

        ASSERT_TRUE(collider.Query(ray, &built.model, nullptr, &cache));
        EXPECT_TRUE(collider.GetContactStatus());
        EXPECT_TRUE(collider.GetTemporalHit());
        // Zero box tests show that the cached triangle was tried before any node was visited.
        EXPECT_EQ(collider.GetBoxTests(), 0u);
        EXPECT_EQ(cache, first);

        // A cached index that is no triangle of this model (a cache shared with a larger
        // mesh) is ignored: the walk answers.
        for (uint32_t stale : {mesh.TriangleCount(), 4000000000u})
        {
            cache = stale;
            ASSERT_TRUE(collider.Query(ray, &built.model, nullptr, &cache));
            EXPECT_TRUE(collider.GetContactStatus());
            EXPECT_FALSE(collider.GetTemporalHit());
            // The ray is unchanged, so the walk finds the same triangle again and replaces the
            // stale index. The step after the loop relies on this, as it needs a valid cached
            // triangle that its ray misses.
            EXPECT_EQ(cache, first);
        }
        // A cached triangle the ray no longer hits: the walk runs and the cache follows.
        const Ray other{{-0.3f, -0.1f, 3.0f}, {0, 0, -1}};
        ASSERT_TRUE(collider.Query(other, &built.model, nullptr, &cache));
        EXPECT_TRUE(collider.GetContactStatus());
        EXPECT_FALSE(collider.GetTemporalHit());
        EXPECT_NE(cache, first);
    }
}

TEST(RayCollider, WorldMatrixBringsTheRayIntoModelSpace)
{
    // The model is turned +90 degrees about z and moved by (10, 0, 0): model (x, y, z) lies at
    // world (10 - y, x, z). The world ray from (9.5, 0.25, 5) along +x is, in model space,
    // the ray from (0.25, 0.5, 5) along -y.
    const TestMesh mesh = CollisionTest::RandomSoup(2000, 41, 0.2f);
    // The first three groups are the images of the model axes and the last is the translation.
    // Model point (0.25, 0.5, 0.5) goes to (10 - 0.5, 0.25, 0.5) = (9.5, 0.25, 0.5), the world
    // origin below, and direction (0, -1, 0) goes to (1, 0, 0).
    const Matrix4x4 pose{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {10, 0, 0, 1}}};
    const Ray world{{9.5f, 0.25f, 0.5f}, {1, 0, 0}};
    const Ray model{{0.25f, 0.5f, 0.5f}, {0, -1, 0}};
    const auto brute = CollisionTest::BruteForceRay(mesh, model, false);
    // Without at least one expected hit, a query that transformed the ray wrongly and found
    // nothing would still pass.
    ASSERT_FALSE(brute.hits.empty());
    for (const auto& kind : CollisionTest::kTreeKinds)
    {
        MeshModel built(mesh, kind);
        Recorded recorded;
        RayCollider collider;
        collider.SetCulling(false);
        collider.SetHitCallback(&RecordHit);
        collider.SetUserData(&recorded);
        ASSERT_TRUE(collider.Query(world, &built.model, &pose));
        EXPECT_EQ(std::set<uint32_t>(recorded.hits.begin(), recorded.hits.end()), brute.hits) << kind.name;
    }
}

// A null model and a model that was never built both make the query return false, and no contact
// is left set afterwards. Callers can thus tell a failed query from a miss by the return value.
TEST(RayCollider, ModelWithoutSourceFailsTheQuery)
{
    RayCollider collider;
    EXPECT_FALSE(collider.Query({{0, 0, 0}, {1, 0, 0}}, nullptr));
    CollisionModel unbuilt;
    EXPECT_FALSE(collider.Query({{0, 0, 0}, {1, 0, 0}}, &unbuilt));
    EXPECT_FALSE(collider.GetContactStatus());
}

// Problems are piled up in reverse order of priority, so each new one must hide the earlier
// message: the distance bound comes before temporal coherence, and that before skipped primitive
// tests. Repairing the first two at the end brings the last message back.
TEST(RayCollider, CheckSettingsNamesTheFirstProblem)
{
    RayCollider collider;
    EXPECT_EQ(collider.CheckSettings(), nullptr);
    collider.SetSkipPrimitiveTests(true);
    EXPECT_STREQ(collider.CheckSettings(), "SkipPrimitiveTests not possible for RayCollider ! (not implemented)");
    collider.SetTemporalCoherence(true);
    EXPECT_STREQ(collider.CheckSettings(), "Temporal coherence only works with First contact mode!");
    collider.SetMaxDistance(-1.0f);
    EXPECT_STREQ(collider.CheckSettings(), "Higher distance bound must be positive!");
    collider.SetMaxDistance(1.0f);
    collider.SetFirstContact(true);
    EXPECT_STREQ(collider.CheckSettings(), "SkipPrimitiveTests not possible for RayCollider ! (not implemented)");
}

TEST(RayTriangle, DegenerateTrianglesZeroDirectionsAndNaNsNeverHit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Points a, b and c are collinear, so their edges (1, 1, 1) and (2, 2, 2) have a zero cross
    // product. Points a, e and d form a proper triangle facing +z, which the ray meets at (0.1,
    // 0.1, 0).
    const float a[3] = {0, 0, 0}, b[3] = {1, 1, 1}, c[3] = {2, 2, 2}, d[3] = {0, 1, 0}, e[3] = {1, 0, 0};
    // Both signs of NaN are tried because code that reads the sign bit, instead of comparing
    // values, can treat them differently.
    const float bad[3] = {nan, 0, 0}, negativeNaN[3] = {-nan, 0, 0};
    const glm::vec3 origin(0.1f, 0.1f, 1.0f), down(0, 0, -1);
    RayHit hit;
    for (bool culling : {false, true})
    {
        EXPECT_FALSE(RayTriangle(origin, down, a, b, c, culling, hit));
        EXPECT_FALSE(RayTriangle(origin, {0, 0, 0}, a, e, d, culling, hit));
        // The valid case shows that the refusals around it come from the bad input and not from
        // the setup.
        EXPECT_TRUE(RayTriangle(origin, down, a, e, d, culling, hit));
        EXPECT_FALSE(RayTriangle(origin, {nan, 0, -1}, a, e, d, culling, hit));
        EXPECT_FALSE(RayTriangle(origin, {-nan, 0, -1}, a, e, d, culling, hit));
        EXPECT_FALSE(RayTriangle({nan, 0.1f, 1.0f}, down, a, e, d, culling, hit));
        EXPECT_FALSE(RayTriangle(origin, down, bad, e, d, culling, hit));
        EXPECT_FALSE(RayTriangle(origin, down, a, negativeNaN, d, culling, hit));
    }
    // The crossing rule refuses the same.
    float distance = -1.0f;
    EXPECT_FALSE(RayCrossesTriangle(origin, down, a, b, c, distance));
    EXPECT_FALSE(RayCrossesTriangle(origin, {0, 0, 0}, a, e, d, distance));
    EXPECT_FALSE(RayCrossesTriangle(origin, {nan, 0, -1}, a, e, d, distance));
    EXPECT_FALSE(RayCrossesTriangle({nan, 0.1f, 1.0f}, down, a, e, d, distance));
    EXPECT_FALSE(RayCrossesTriangle(origin, down, bad, e, d, distance));
    EXPECT_FALSE(RayCrossesTriangle(origin, down, a, negativeNaN, d, distance));
    EXPECT_EQ(distance, -1.0f);
    EXPECT_TRUE(RayCrossesTriangle(origin, down, a, e, d, distance));
    EXPECT_FLOAT_EQ(distance, 1.0f);
}
