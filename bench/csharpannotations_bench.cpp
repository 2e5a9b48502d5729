// Counting points placed the way the C# front end places them, 10,000 per pass through
// `CSharp_CountingPointManager_InsertPoint` (by its dlsym pointer, a position handle per
// point), beside the manager's own `InsertPoint` of the same points on a second manager. Both
// managers are emptied before each pass; the passes alternate in every iteration, and the
// speed_ratio counter is the export's points per second over the direct calls'.

#include <benchmark/benchmark.h>

#include <vector>

#include <glm/glm.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"

#include "benchcsharp.h"

namespace {

constexpr int kPoints = 10000;

void BM_CountingPointsThroughTheExport(benchmark::State& state)
{
    auto insert = reinterpret_cast<void (*)(void*, const glm::vec3*, int)>(
        Bench::Export("CSharp_CountingPointManager_InsertPoint"));
    if (!insert) {
        state.SkipWithError("the library does not export the counting-point insert");
        return;
    }
    std::vector<glm::vec3> positions;
    for (int i = 0; i < kPoints; ++i)
        positions.emplace_back(float(i % 97), float(i % 89), float(i % 83));
    CountingPointManager throughExport, direct;
    Bench::TimePair(
        state, kPoints,
        [&] {
            throughExport.EraseAllPoints();
            for (int i = 0; i < kPoints; ++i)
                insert(&throughExport, &positions[size_t(i)], i % 7);
        },
        [&] {
            direct.EraseAllPoints();
            for (int i = 0; i < kPoints; ++i)
                direct.InsertPoint(positions[size_t(i)], i % 7);
        });
    benchmark::DoNotOptimize(throughExport.GetTotalCount() + direct.GetTotalCount());
}
BENCHMARK(BM_CountingPointsThroughTheExport)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
