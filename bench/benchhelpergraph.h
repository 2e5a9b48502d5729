#pragma once
// The candidate points of the tracing benchmarks: points uniform in a cube, and a skeleton
// manager whose helper graph links them (built once per program, never freed).

#include <cstdint>
#include <random>
#include <vector>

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

} // namespace Bench
