// Point k-d tree speed: building over a million points and radius queries around the first
// ten thousand of them, beside nanoflann (in this binary, same points, same radius, unsorted
// results) and scipy's cKDTree (timed by kdtree_anchor.py). Limits: queries at least a third
// of nanoflann's rate, building at most five times its time.

#include <benchmark/benchmark.h>

#include "benchanchor.h"

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nanoflann.hpp>

#include "foundation/voxels/imageprocessing/filters/kdtree.h"

namespace
{

constexpr size_t Points = 1000000;
constexpr size_t Queries = 10000;
constexpr double Radius = 1.5;

const std::vector<KdTree::Point>& Cloud()
{
    static const std::vector<KdTree::Point> points = []
    {
        std::mt19937_64 random(107);
        std::uniform_real_distribution<double> uniform(0.0, 100.0);
        std::vector<KdTree::Point> p(Points);
        for (KdTree::Point& point : p)
            point = {uniform(random), uniform(random), uniform(random)};
        return p;
    }();
    return points;
}

struct CloudAdaptor
{
    const std::vector<KdTree::Point>* points;
    size_t kdtree_get_point_count() const { return points->size(); }
    double kdtree_get_pt(size_t i, size_t dim) const { return (*points)[i][dim]; }
    template <class Box> bool kdtree_get_bbox(Box&) const { return false; }
};
using NanoTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, CloudAdaptor>, CloudAdaptor, 3>;

void BM_KdTreeBuild(benchmark::State& state)
{
    // Made before the clock runs: this is the first benchmark, and the points are not its work.
    const std::vector<KdTree::Point>& cloud = Cloud();
    for (auto _ : state)
    {
        KdTree tree(cloud);
        benchmark::DoNotOptimize(tree.GetSize());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * Points));
}
BENCHMARK(BM_KdTreeBuild)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_NanoflannBuild(benchmark::State& state)
{
    const CloudAdaptor cloud{&Cloud()};
    for (auto _ : state)
    {
        NanoTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        tree.buildIndex();
        benchmark::DoNotOptimize(tree.size(tree));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * Points));
}
BENCHMARK(BM_NanoflannBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_KdTreeRadiusQueries(benchmark::State& state)
{
    const KdTree tree(Cloud());
    size_t found = 0;
    for (auto _ : state)
        for (size_t i = 0; i < Queries; ++i)
            found += tree.QueryIndices(Cloud()[i], Radius).size();
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(int64_t(state.iterations() * Queries));
}
BENCHMARK(BM_KdTreeRadiusQueries)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NanoflannRadiusQueries(benchmark::State& state)
{
    const CloudAdaptor cloud{&Cloud()};
    NanoTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();
    std::vector<std::pair<uint32_t, double>> matches;
    nanoflann::SearchParams params(32, 0.0f, false);
    size_t found = 0;
    for (auto _ : state)
        for (size_t i = 0; i < Queries; ++i)
            found += tree.radiusSearch(Cloud()[i].data(), Radius * Radius, matches, params);
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(int64_t(state.iterations() * Queries));
}
BENCHMARK(BM_NanoflannRadiusQueries)->Unit(benchmark::kMillisecond)->Iterations(3);

// The cKDTree figures, reported as counters of one pass.
void BM_CKDTreeAnchor(benchmark::State& state)
{
    Bench::ReportAnchorFigures(state, std::string("/usr/bin/python3 ") + LUMIVOX_BENCH_DIR + "/kdtree_anchor.py " +
                                    std::to_string(Points) + " " + std::to_string(Queries) + " " + std::to_string(Radius));
}
BENCHMARK(BM_CKDTreeAnchor)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
