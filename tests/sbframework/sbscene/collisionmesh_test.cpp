/*
 * Checks a triangle collision mesh with hand-worked cases and with brute-force answers over the
 * same triangles. A TestMesh goes through BuildFrom into Build, and the mesh is then asked for ray
 * hits, hit counts, free boxes and touched spheres. A box query answers true when the box is free,
 * while ray and sphere queries answer true on a touch, so the expected values flip between them.
 * Sphere queries share one remembered answer across meshes, so the order of calls in the sphere
 * tests is part of what they check. Ray casts keep their state per call and are also run from
 * several threads.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <optional>
#include <random>
#include <thread>

#include "meshgen.h"
#include "sbframework/sbscene/collisionmesh.h"

using CollisionTest::TestMesh;

namespace
{

// The largest finite float. A distance is set to it before a cast, so finding it unchanged
// afterwards shows that a miss wrote nothing.
constexpr float kUnset = 3.4028235e38f;

// Build takes both arrays by reference and leaves them empty, so it is given copies: the source
// must stay whole for the brute-force comparison.
bool BuildFrom(SB::CollisionMesh& mesh, const TestMesh& source)
{
    std::vector<float> vertices = source.vertices;
    std::vector<int32_t> indices = source.SignedIndices();
    return mesh.Build(vertices, indices);
}

// What a query on a mesh that holds nothing answers.
void ExpectAnswersNothing(const SB::CollisionMesh& mesh)
{
    float distance = kUnset;
    // No cast can count -7 hits, so even a miss that wrote 0 would show.
    int32_t count = -7;
    EXPECT_FALSE(mesh.RayCast({0.2f, 0.2f, 1.0f}, {0, 0, -1}, distance));
    EXPECT_FALSE(mesh.RayCastWithHitCount({0.2f, 0.2f, 1.0f}, {0, 0, -1}, distance, count));
    EXPECT_EQ(distance, kUnset);
    EXPECT_EQ(count, -7);
    // True here means "nothing in the way", the opposite sense of the three other queries.
    EXPECT_TRUE(mesh.BoxQuery({-5, -5, -5}, {5, 5, 5}));
    EXPECT_FALSE(mesh.SphereQuery({0, 0, 0}, 5.0f));
}

} // namespace

// Both arrays must come back empty whether Build accepts or refuses them, and a refused mesh must
// answer like one that was never built.
TEST(CollisionMesh, BuildTakesTheArraysAndRefusesBadIndices)
{
    // Three floats make a vertex and three indices a triangle; what is left over is dropped. Ten
    // floats and four indices still give one triangle. Eleven floats give three vertices, so index
    // 3 is refused although two of its floats are present.
    const struct
    {
        const char* name;
        std::vector<float> vertices;
        std::vector<int32_t> indices;
        bool builds;
    } cases[] = {
        {"one triangle", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, true},
        {"remainders ignored", {0, 0, 0, 1, 0, 0, 0, 1, 0, 9}, {0, 1, 2, 3}, true},
        {"negative index", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, -1, 2}, false},
        {"index equal to the vertex count", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}, false},
        {"index far beyond", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 1000000}, false},
        {"index naming the ignored remainder", {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5}, {0, 1, 3}, false},
        {"no vertices", {}, {0, 1, 2}, false},
        {"no indices", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, false},
        {"fewer than three indices", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The table is const and Build empties what it is given, so each case works on copies.
        std::vector<float> vertices = c.vertices;
        std::vector<int32_t> indices = c.indices;
        SB::CollisionMesh mesh;
        EXPECT_EQ(mesh.Build(vertices, indices), c.builds);
        EXPECT_TRUE(vertices.empty());
        EXPECT_TRUE(indices.empty());
        if (!c.builds)
        {
            ExpectAnswersNothing(mesh);
            continue;
        }
        // A single triangle answers all four queries.
        float distance = kUnset;
        int32_t count = 0;
        EXPECT_TRUE(mesh.RayCastWithHitCount({0.2f, 0.2f, 1.0f}, {0, 0, -1}, distance, count));
        // The triangle lies in the plane z = 0 and the ray starts at z = 1 with a direction of
        // length one, hence 1.0.
        EXPECT_FLOAT_EQ(distance, 1.0f);
        EXPECT_EQ(count, 1);
        // This box spans z from -0.1 to 0.1 and so cuts the triangle; the next one starts at z =
        // 0.1 and stays clear of it.
        EXPECT_FALSE(mesh.BoxQuery({0.2f, 0.2f, -0.1f}, {0.3f, 0.3f, 0.1f}));
        EXPECT_TRUE(mesh.BoxQuery({0.2f, 0.2f, 0.1f}, {0.3f, 0.3f, 0.2f}));
        // The centre is 0.5 above the triangle, within the radius of 0.6.
        EXPECT_TRUE(mesh.SphereQuery({0.2f, 0.2f, 0.5f}, 0.6f));
    }
    SB::CollisionMesh unbuilt;
    ExpectAnswersNothing(unbuilt);
}

// Compares the mesh with brute force on random triangles, where rays hit none, one or several of
// them.
TEST(CollisionMesh, RayCastsGiveTheNearestHitAndTheCount)
{
    const TestMesh soup = CollisionTest::RandomSoup(4000, 91, 0.2f);
    SB::CollisionMesh mesh;
    ASSERT_TRUE(BuildFrom(mesh, soup));
    // A fixed seed gives the same rays on each run, so a failure can be repeated.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int hits = 0;
    for (int i = 0; i < 300; ++i)
    {
        const glm::vec3 origin(unit(random) * 2, unit(random) * 2, unit(random) * 2);
        // Taking off 0.3 of the origin turns the ray back towards the middle: from x = 2 the pull
        // is -0.6, against a random part of at most 0.5. The direction is not normalised, so
        // distances count in multiples of its length.
        const glm::vec3 direction = glm::vec3(unit(random), unit(random), unit(random)) * 0.5f - origin * 0.3f;
        const auto brute = CollisionTest::BruteForceRay(soup, {origin, direction}, false);
        float distance = kUnset;
        int32_t count = -1;
        const bool hit = mesh.RayCastWithHitCount(origin, direction, distance, count);
        // Fatal on a mismatch, because the values compared below mean something only when both
        // sides agree that there is a hit.
        ASSERT_EQ(hit, !brute.hits.empty());
        if (!hit)
        {
            EXPECT_EQ(distance, kUnset);
            EXPECT_EQ(count, -1);
            continue;
        }
        ++hits;
        // Compared exactly, not within a tolerance: the tree may skip triangles but must not
        // change the arithmetic of the nearest hit.
        EXPECT_EQ(distance, brute.nearest);
        EXPECT_EQ(count, int32_t(brute.hits.size()));
        // Twice the direction, half the distance.
        float half = kUnset;
        ASSERT_TRUE(mesh.RayCast(origin, direction * 2.0f, half));
        // Halving and doubling are exact in binary floating point, so this can be an exact
        // comparison too. It also ties RayCast to the distance that RayCastWithHitCount gave.
        EXPECT_EQ(half, distance * 0.5f);
    }
    // Without a minimum number of hits, the loop could pass on misses alone.
    EXPECT_GT(hits, 50);
}

// A ray that starts inside a closed surface crosses it an odd number of times, one from outside an
// even number, whatever its direction.
TEST(CollisionMesh, HitCountParityTellsInsideFromOutside)
{
    const TestMesh closed[] = {CollisionTest::Cube(), CollisionTest::Icosphere(3)};
    std::mt19937 random(8);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const TestMesh& shape : closed)
    {
        SB::CollisionMesh mesh;
        ASSERT_TRUE(BuildFrom(mesh, shape));
        for (int i = 0; i < 200; ++i)
        {
            const glm::vec3 direction(unit(random), unit(random), unit(random));
            // Each coordinate stays within 0.5, so the point is at most 0.87 from the centre and
            // well inside the cube.
            const glm::vec3 inside = glm::vec3(unit(random), unit(random), unit(random)) * 0.5f;
            // At 2.5 from the centre the point is beyond the cube's corners, which are 1.73 away.
            const glm::vec3 outside = glm::normalize(glm::vec3(unit(random), unit(random), unit(random))) * 2.5f;
            float distance = kUnset;
            int32_t count = 0;
            ASSERT_TRUE(mesh.RayCastWithHitCount(inside, direction, distance, count));
            EXPECT_EQ(count % 2, 1);
            // A ray from outside may miss. The count then still holds the odd number from the cast
            // before, so it is checked only after a hit.
            if (mesh.RayCastWithHitCount(outside, direction, distance, count))
            {
                EXPECT_EQ(count % 2, 0);
            }
        }
    }
}

// Rays of the cube [-1, 1]^3 that pass exactly through a face's diagonal, an edge between two
// faces or a corner, where every triangle around the point reports a hit: the parity of the
// count must still tell where the origin is.
TEST(CollisionMesh, HitCountParityHoldsThroughSharedEdgesAndCorners)
{
    SB::CollisionMesh mesh;
    ASSERT_TRUE(BuildFrom(mesh, CollisionTest::Cube()));
    // The point of contact is reached at t = 1 in the "out" and "touching" cases: (0, 0.5, 0) +
    // (1, 0.5, 0) is (1, 1, 0), on the edge between the faces x = 1 and y = 1, and (3, 0, 0) +
    // (-2, 1, 1) is the corner (1, 1, 1).
    const struct
    {
        const char* name;
        glm::vec3 origin;
        glm::vec3 direction;
        bool inside;
    } cases[] = {
        {"out through a diagonal", {0, 0, 0}, {0, 0, 1}, true},
        {"out through another diagonal", {0, 0.3f, 0.3f}, {1, 0, 0}, true},
        {"out through an edge", {0, 0.5f, 0}, {1, 0.5f, 0}, true},
        {"out through a corner", {0, 0, 0}, {1, 1, 1}, true},
        {"out through a corner, from off the centre", {0.5f, 0, 0.5f}, {0.5f, 1, 0.5f}, true},
        {"in and out through diagonals", {-2, 0, 0}, {1, 0, 0}, false},
        {"in and out through edges", {-2, -2, 0}, {1, 1, 0}, false},
        {"in and out through corners", {-2, -2, -2}, {1, 1, 1}, false},
        {"along a face", {-2, 1, 0}, {1, 0, 0}, false},
        {"along an edge", {-2, 1, 1}, {1, 0, 0}, false},
        {"touching a corner", {3, 0, 0}, {-2, 1, 1}, false},
        {"touching an edge", {3, 0, 0}, {-2, 1, 0}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        float distance = kUnset;
        int32_t count = 0;
        const bool hit = mesh.RayCastWithHitCount(c.origin, c.direction, distance, count);
        if (c.inside)
        {
            ASSERT_TRUE(hit);
            EXPECT_EQ(count % 2, 1) << count;
        }
        else if (hit)
        {
            // A grazing ray may report a miss or an even count; both place the origin outside, so
            // either is accepted.
            EXPECT_EQ(count % 2, 0) << count;
        }
    }
}

// The triangle lies 2e16 along the ray, yet the distance given is 1e16: the search starts from
// that value, and a farther hit still counts as a hit without changing it.
TEST(CollisionMesh, HitsBeyondTheStartDistanceReportIt)
{
    TestMesh far;
    far.AddTriangle({-1e9f, -1e9f, -2e16f}, {1e9f, -1e9f, -2e16f}, {0, 1e9f, -2e16f});
    SB::CollisionMesh mesh;
    ASSERT_TRUE(BuildFrom(mesh, far));
    float distance = kUnset;
    ASSERT_TRUE(mesh.RayCast({0, 0, 0}, {0, 0, -1}, distance));
    EXPECT_EQ(distance, 1.0e16f);
}

TEST(CollisionMesh, NaNsAndNegativeRadiiTouchNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A mesh with one vertex lost to NaN in an import: the other triangles still answer.
    TestMesh damaged = CollisionTest::Cube();
    // Only the x of the first vertex is lost, but that spoils each triangle using the vertex.
    // Build accepts the mesh, since it refuses bad indices and not bad coordinates.
    damaged.vertices[0] = nan;
    SB::CollisionMesh mesh;
    ASSERT_TRUE(BuildFrom(mesh, damaged));
    for (int i = 0; i < 200; ++i)
    {
        // Runs from -0.5 to 0.495. At i = 100 it is exactly 0, which is the ray through the middle
        // described below.
        const float f = float(i) / 200.0f - 0.5f;
        const glm::vec3 origin(f, 0.3f * f, 3.0f), down(0, 0, -1);
        const auto brute = CollisionTest::BruteForceRay(damaged, {origin, down}, false);
        float distance = kUnset;
        int32_t count = 0;
        ASSERT_EQ(mesh.RayCastWithHitCount(origin, down, distance, count), !brute.hits.empty());
        // The ray through the middle runs through the top and bottom faces' diagonals: two
        // crossings, though four triangles report a hit.
        if (!brute.hits.empty())
        {
            // Here distances.size() is the number of crossings and hits.size() the number of
            // triangles reporting one; they part where a ray meets a shared edge.
            EXPECT_EQ(count, int32_t(brute.distances.size()));
        }
    }
    SB::CollisionMesh cube;
    ASSERT_TRUE(BuildFrom(cube, CollisionTest::Cube()));
    float distance = kUnset;
    EXPECT_FALSE(cube.RayCast({nan, 0, 3}, {0, 0, -1}, distance));
    EXPECT_FALSE(cube.RayCast({0, 0, 3}, {0, nan, -1}, distance));
    EXPECT_EQ(distance, kUnset);
    // The square of -2 is 4, which would reach the faces 1 away, so the sign has to count before
    // the radius is squared.
    EXPECT_FALSE(cube.SphereQuery({0, 0, 0}, -2.0f));
    EXPECT_FALSE(cube.SphereQuery({0, 0, 0}, nan));
    // True means free: a box with a NaN corner overlaps nothing.
    EXPECT_TRUE(cube.BoxQuery({nan, 0, 0}, {2, 2, 2}));
}

TEST(CollisionMesh, BoxQueryTakesCornersInAnyOrder)
{
    SB::CollisionMesh mesh;
    ASSERT_TRUE(BuildFrom(mesh, CollisionTest::Cube()));
    // The corners may come in either order and may coincide, which makes the box a point. Touching
    // counts as not free. The mesh is a surface and not a solid, so a box wholly inside the cube
    // is free.
    const struct
    {
        glm::vec3 a, b;
        bool free;
    } cases[] = {
        {{1, 0.25f, 0.25f}, {1, 0.25f, 0.25f}, false},  // a point on a face
        {{2, 2, 2}, {1, 1, 1}, false},                  // touching at a corner, corners swapped
        {{0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, true}, // inside, touching nothing
        {{1.5f, 1.5f, 1.5f}, {2, 2, 2}, true},
        {{-2, 0, 0}, {2, 0.1f, 0.1f}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mesh.BoxQuery(c.a, c.b), c.free) << c.a.x << "," << c.a.y << "," << c.a.z;
}

TEST(CollisionMesh, SphereQueriesWalkAtTheInflatedRadiusOrRepeatTheWalk)
{
    const TestMesh soup = CollisionTest::RandomSoup(3000, 93, 0.1f);
    SB::CollisionMesh mesh, other;
    ASSERT_TRUE(BuildFrom(mesh, soup));
    // A tiny cube near (50, 50, 50), out of reach of the spheres below. Asking it serves only to
    // displace the remembered answer.
    ASSERT_TRUE(BuildFrom(other, CollisionTest::Cube(0.01f, glm::vec3(50.0f))));
    std::mt19937 random(4);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), size(0.0f, 0.2f);
    for (int i = 0; i < 300; ++i)
    {
        const glm::vec3 centre(unit(random), unit(random), unit(random));
        const float radius = size(random);
        // Another mesh in between: the query on this one walks.
        EXPECT_FALSE(other.SphereQuery(centre, radius));
        const bool walked = mesh.SphereQuery(centre, radius);
        // The walk uses the squared radius times 1.1, which is the radius times about 1.0488: a
        // sphere of radius 0.1 touches triangles up to 0.10488 away.
        EXPECT_EQ(walked, !CollisionTest::BruteForceSphere(soup, centre, radius * radius * 1.1f).empty());
        // A centre 0.001 r away repeats the walked answer.
        EXPECT_EQ(mesh.SphereQuery(centre + glm::vec3(0.001f * radius, 0, 0), radius), walked);
    }
}

TEST(CollisionMesh, CachedSphereAnswersUntilAnotherMeshIsAsked)
{
    // A wall whose nearest point lies 1.0483 from the first centre: inside r sqrt(1.1) =
    // 1.04881 for r = 1. The second centre is 0.001 farther: a walk would miss it, the cache
    // still answers "touching". (A second, far triangle makes it a tree: a mesh of one
    // triangle is tested directly, with the radius as given.)
    TestMesh wall;
    wall.AddTriangle({1.0483f, -5, -5}, {1.0483f, 5, -5}, {1.0483f, 0, 5});
    wall.AddTriangle({40, -5, -5}, {40, 5, -5}, {40, 0, 5});
    SB::CollisionMesh mesh;
    ASSERT_TRUE(BuildFrom(mesh, wall));
    // The second centre is 1.0493 from the wall, just past the 1.04881 that a walk reaches.
    const glm::vec3 first(0, 0, 0), second(-0.001f, 0, 0);
    // This walk finds the wall and leaves the sphere that the next query is answered from. Swapped
    // round, the second centre would be walked and would miss.
    EXPECT_TRUE(mesh.SphereQuery(first, 1.0f));
    EXPECT_TRUE(mesh.SphereQuery(second, 1.0f));

    // Any other mesh asked in between, also one of a single triangle (answered without the
    // cache's sphere), means a fresh walk afterwards.
    TestMesh lone;
    lone.AddTriangle({20, 20, 20}, {21, 20, 20}, {20, 21, 20});
    const TestMesh others[] = {CollisionTest::Cube(0.5f, glm::vec3(20.0f)), lone};
    for (const TestMesh& shape : others)
    {
        SB::CollisionMesh other;
        ASSERT_TRUE(BuildFrom(other, shape));
        EXPECT_FALSE(other.SphereQuery(second, 1.0f));
        EXPECT_TRUE(mesh.SphereQuery(first, 1.0f));
        EXPECT_TRUE(mesh.SphereQuery(second, 1.0f));
        EXPECT_FALSE(other.SphereQuery(second, 1.0f));
        // The same question as two lines up, now false: the other mesh came in between, so this is
        // a fresh walk. It shows that the earlier true came from the cache.
        EXPECT_FALSE(mesh.SphereQuery(second, 1.0f));
    }
}

TEST(CollisionMesh, CacheForgetsADeletedMeshAtTheSameAddress)
{
    // The first mesh is near the centre; the second, built in the same place after the first
    // is deleted, is far away. The cached "touching" must not carry over.
    TestMesh near, far;
    near.AddTriangle({0.5f, -1, -1}, {0.5f, 1, -1}, {0.5f, 0, 1});
    near.AddTriangle({0.6f, -1, -1}, {0.6f, 1, -1}, {0.6f, 0, 1});
    far.AddTriangle({30, -1, -1}, {30, 1, -1}, {30, 0, 1});
    far.AddTriangle({31, -1, -1}, {31, 1, -1}, {31, 0, 1});
    // An optional keeps its value in its own storage, so both meshes live at one address without
    // relying on the allocator.
    std::optional<SB::CollisionMesh> slot;
    slot.emplace();
    ASSERT_TRUE(BuildFrom(*slot, near));
    EXPECT_TRUE(slot->SphereQuery({0, 0, 0}, 1.0f));
    slot.reset();
    slot.emplace();
    ASSERT_TRUE(BuildFrom(*slot, far));
    // The centre is only 0.001 from the cached one, so a cache that knew its mesh by address alone
    // would answer true, though the nearest triangle is 30 away.
    EXPECT_FALSE(slot->SphereQuery({0.001f, 0, 0}, 1.0f));
}

TEST(CollisionMesh, ConcurrentRayCastsOnOneMesh)
{
    // Ray casts keep their nearest distance per call: threads casting on one mesh each get
    // the answer a lone cast gives.
    const TestMesh sphere = CollisionTest::Icosphere(4);
    SB::CollisionMesh mesh;
    ASSERT_TRUE(BuildFrom(mesh, sphere));
    std::mt19937 random(12);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    struct Cast
    {
        glm::vec3 origin, direction;
        bool hit;
        float distance;
        int32_t count;
    };
    std::vector<Cast> casts(400);
    for (Cast& c : casts)
    {
        c.origin = glm::vec3(unit(random), unit(random), unit(random)) * 2.0f;
        c.direction = glm::vec3(unit(random), unit(random), unit(random));
        c.distance = kUnset;
        c.count = 0;
        // The expected answers are taken on this thread before the others start, and are only read
        // from then on.
        c.hit = mesh.RayCastWithHitCount(c.origin, c.direction, c.distance, c.count);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes it while threads run. The
    // rest is captured by reference and outlives them, as they are joined below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (size_t i = t; i < casts.size() + t; ++i)
                {
                    // Thread t starts at cast t and wraps round, so each round covers all 400
                    // casts while the threads work on neighbouring ones.
                    const Cast& c = casts[i % casts.size()];
                    float distance = kUnset;
                    int32_t count = 0;
                    const bool hit = mesh.RayCastWithHitCount(c.origin, c.direction, distance, count);
                    // A miss leaves the start values in place, and they equal those of the lone
                    // cast, so misses compare equal as well.
                    if (hit != c.hit || distance != c.distance || count != c.count)
                        ++mismatches;
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
