#pragma once
// The candidate points of the tracing benchmarks: points uniform in a cube, a skeleton
// manager whose helper graph links them (built once per program, never freed), and the row
// that times the helper graph beside scipy's query_pairs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "benchanchor.h"
#include "foundation/swcmanager/swcmanager.h"

namespace Bench
{

inline std::vector<std::vector<double>> UniformCloud(size_t count, double side, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, side);
    std::vector<std::vector<double>> points(count);
    for (auto& point : points)
        point = {uniform(random), uniform(random), uniform(random)};
    return points;
}

// A manager holding the points as helper nodes, linked within the radius.
inline SWCManager* LinkedManager(const std::vector<std::vector<double>>& points, float radius)
{
    auto* manager = new SWCManager();
    manager->SetHelperNodes(points);
    manager->SetHelperGraphRadius(radius);
    manager->RecalculateHelperGraph();
    return manager;
}

// Rebuilds the helper graph over the points in every iteration, then runs the anchor command,
// which prints "query_pairs_seconds": counters "edges", "helper_graph_ms", "query_pairs_ms"
// and "ratio" (the graph's time over query_pairs').
inline void HelperGraphRow(benchmark::State& state, const std::vector<std::vector<double>>& points, float radius,
                           const std::string& anchorCommand)
{
    SWCManager manager;
    manager.SetHelperNodes(points);
    manager.SetHelperGraphRadius(radius);
    int64_t edges = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        edges = manager.RecalculateHelperGraph();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
    state.counters["edges"] = double(edges);
    const double anchorSeconds = AnchorFigures(anchorCommand)["query_pairs_seconds"];
    if (anchorSeconds <= 0.0)
    {
        state.SkipWithError("the query_pairs anchor gave no time");
        return;
    }
    state.counters["helper_graph_ms"] = 1000.0 * seconds;
    state.counters["query_pairs_ms"] = 1000.0 * anchorSeconds;
    state.counters["ratio"] = seconds / anchorSeconds;
}

} // namespace Bench
