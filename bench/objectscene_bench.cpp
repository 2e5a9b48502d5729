// ObjectScene::GetClosestObject over 10,000 interactive points (a controller tip's query,
// once per hand per frame), beside the anchor: a plain loop over the same positions with the
// same closest-with-priority rule and no lock, no hit test and no shared pointers.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include <glm/geometric.hpp>

#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"

namespace
{

constexpr int COUNT = 10000;

// The same points twice: as objects in the scene for the query, and as bare positions, index for
// index, for the anchor loop.
struct Points
{
    std::vector<std::shared_ptr<InteractivePoint>> objects;
    std::vector<glm::vec3> positions;
    ObjectScene scene;

    Points()
    {
        // The fixed seed gives the same points on every run, so figures can be compared.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> place(-2.0f, 2.0f);
        for (int i = 0; i < COUNT; ++i)
        {
            auto point = std::make_shared<InteractivePoint>();
            point->m_position = glm::vec3(place(random), place(random), place(random));
            point->SetRadius(0.1f);
            objects.push_back(point);
            // Copied from the point and not drawn again, so both benchmarks search identical
            // places.
            positions.push_back(point->m_position);
            // Indices 0, 3, 6 and so on go under "PDB", 3,334 of the 10,000, and the rest under
            // "Default".
            scene.AddObject(point, i % 3 == 0 ? "PDB" : "Default");
        }
    }
};

// The first caller builds the points, so call it before the timed loop.
Points& GetPoints()
{
    static Points points;
    return points;
}

const glm::vec3 TIP(0.3f, -0.2f, 0.5f);

void BM_GetClosestObject(benchmark::State& state)
{
    Points& points = GetPoints();
    for (auto _ : state)
        benchmark::DoNotOptimize(points.scene.GetClosestObject(TIP, 0.2f));
    state.SetItemsProcessed(state.iterations() * COUNT);
}

void BM_PlainLoopOverPositions(benchmark::State& state)
{
    Points& points = GetPoints();
    for (auto _ : state)
    {
        // Stays -1 when no point is in range.
        int best = -1;
        float bestDistance = 1000000.0f;
        for (int i = 0; i < COUNT; ++i)
        {
            const float distance = glm::distance(TIP, points.positions[size_t(i)]);
            // 0.3 equals the 0.2 passed to GetClosestObject plus the radius of 0.1 set on each
            // point; change them together. About 18 of the points can be expected within it. The
            // strict comparison keeps the first of equally near points.
            if (distance < 0.3f && distance < bestDistance)
            {
                best = i;
                bestDistance = distance;
            }
        }
        benchmark::DoNotOptimize(best);
    }
    // Counts points looked at, 10,000 for each query, not queries.
    state.SetItemsProcessed(state.iterations() * COUNT);
}

BENCHMARK(BM_GetClosestObject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopOverPositions)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
