// Queries per second of the collision layer against 100k triangles, for each tree kind, beside
// a brute-force loop over the same triangles with the same triangle tests (measured in the
// same run); and the model build time and MemoryBytes of each kind for 1M triangles, beside
// sorting the triangles' centroids (a build is a few such passes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "collision/boxoverlapcollider.h"
#include "collision/querycaches.h"
#include "collision/raycollider.h"
#include "collision/sphereoverlapcollider.h"
#include "meshgen.h"

using namespace Collision;
using CollisionTest::MeshModel;
using CollisionTest::TestMesh;

namespace
{

const TestMesh& Soup100k()
{
    static const TestMesh mesh = CollisionTest::RandomSoup(100000, 1, 0.02f);
    return mesh;
}

struct Query
{
    Ray ray;
    Sphere sphere;
    Box box;
};

const std::vector<Query>& Queries()
{
    static const std::vector<Query> queries = [] {
        std::mt19937 random(2);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f), size(0.01f, 0.1f);
        std::vector<Query> made(1024);
        for (Query& q : made)
        {
            const glm::vec3 origin(unit(random) * 2, unit(random) * 2, unit(random) * 2);
            const glm::vec3 target(unit(random), unit(random), unit(random));
            const glm::vec3 at(unit(random), unit(random), unit(random));
            q = {{origin, target - origin}, {at, size(random)}, {at, glm::vec3(size(random))}};
        }
        return made;
    }();
    return queries;
}

// Brute-force queries per second over the first `count` queries.
template <class Fn>
double BrutePerSecond(size_t count, Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i)
        benchmark::DoNotOptimize(fn(Queries()[i % Queries().size()]));
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return double(count) / seconds.count();
}

void Label(benchmark::State& state)
{
    state.SetLabel(std::string(CollisionTest::kTreeKinds[state.range(0)].name) +
                   "; anchor: brute force over the same triangles");
}

void RayQueries(benchmark::State& state, bool countCrossings)
{
    MeshModel built(Soup100k(), CollisionTest::kTreeKinds[state.range(0)]);
    size_t i = 0;
    for (auto _ : state)
    {
        RayCollider collider;
        collider.SetCulling(false);
        collider.SetCountCrossings(countCrossings);
        collider.Query(Queries()[i++ % Queries().size()].ray, &built.model);
        benchmark::DoNotOptimize(collider.GetIntersections() + collider.GetCrossings());
    }
    state.counters["rays"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["brute rays/s"] = BrutePerSecond(32, [](const Query& q) {
        return CollisionTest::BruteForceRay(Soup100k(), q.ray, false).hits.size();
    });
    Label(state);
}

void BM_Ray(benchmark::State& state)
{
    RayQueries(state, false);
}

// As BM_Ray, also counting crossings (what an inside test and the mask fill from a mesh ask);
// BM_Ray is the anchor for its cost.
void BM_RayCrossings(benchmark::State& state)
{
    RayQueries(state, true);
}

// One volume query per iteration with a fresh collider and one reused cache, as the
// collision mesh does.
template <class Collider, class Cache, class Volume, class Brute>
void VolumeQueries(benchmark::State& state, const char* name, Volume volume, Brute brute)
{
    MeshModel built(Soup100k(), CollisionTest::kTreeKinds[state.range(0)]);
    Cache cache;
    size_t i = 0;
    for (auto _ : state)
    {
        Collider collider;
        collider.Query(cache, volume(Queries()[i++ % Queries().size()]), &built.model);
        benchmark::DoNotOptimize(cache.touched.Count());
    }
    state.counters[name] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters[std::string("brute ") + name + "/s"] = BrutePerSecond(32, brute);
    Label(state);
}

void BM_Sphere(benchmark::State& state)
{
    VolumeQueries<SphereOverlapCollider, SphereQueryCache>(
        state, "spheres", [](const Query& q) { return q.sphere; },
        [](const Query& q) {
            return CollisionTest::BruteForceSphere(Soup100k(), q.sphere.centre, q.sphere.radius * q.sphere.radius)
                .size();
        });
}

void BM_Box(benchmark::State& state)
{
    VolumeQueries<BoxOverlapCollider, BoxQueryCache>(
        state, "boxes", [](const Query& q) { return q.box; },
        [](const Query& q) { return CollisionTest::BruteForceBox(Soup100k(), q.box).size(); });
}

void BM_Build1M(benchmark::State& state)
{
    static const TestMesh mesh = CollisionTest::RandomSoup(1000000, 3, 0.005f);
    uint32_t bytes = 0;
    for (auto _ : state)
    {
        MeshModel built(mesh, CollisionTest::kTreeKinds[state.range(0)]);
        bytes = built.model.MemoryBytes();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["MemoryBytes"] = bytes;

    // The anchor: sort the centroids' x once, as many times as the model was built.
    std::vector<float> centroids(mesh.TriangleCount());
    const auto start = std::chrono::steady_clock::now();
    for (int64_t k = 0; k < state.iterations(); ++k)
    {
        for (uint32_t t = 0; t < mesh.TriangleCount(); ++t)
            centroids[t] = (mesh.VertexPointer(t, 0)[0] + mesh.VertexPointer(t, 1)[0] + mesh.VertexPointer(t, 2)[0]);
        std::sort(centroids.begin(), centroids.end());
        benchmark::DoNotOptimize(centroids.data());
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    state.counters["centroid sort ms"] = seconds.count() * 1000.0 / double(state.iterations());
    state.SetLabel(std::string(CollisionTest::kTreeKinds[state.range(0)].name) +
                   "; anchor: sorting the 1M centroids");
}

BENCHMARK(BM_Ray)->DenseRange(0, 3);
BENCHMARK(BM_RayCrossings)->DenseRange(0, 3);
BENCHMARK(BM_Sphere)->DenseRange(0, 3);
BENCHMARK(BM_Box)->DenseRange(0, 3);
BENCHMARK(BM_Build1M)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
