// Skeleton tracing speed: the helper graph over 100 000 candidate points beside scipy's
// cKDTree.query_pairs on the same points (timed by tracing_anchor.py after the row's own
// iterations, best of three; counters "helper_graph_ms", "query_pairs_ms" and "ratio", goal at
// most 1.5 times its time); one path search beside Boost's plain dijkstra_shortest_paths over the same graph in
// this binary (goal at most 1.5 times) and networkx's astar_path (goal at least 20 times
// faster); a Sholl count over a 100 000-node tree beside the numpy count (goal at most equal).
// The anchor script reads this program's points from a file, so its graph is this one's; the
// search runs from point 1 to point 50 000, both in the graph's large component (point 0
// lies in a pair of its own, where every search ends at once).

#include <benchmark/benchmark.h>

#include "benchanchor.h"
#include "benchfolder.h"
#include "benchhelpergraph.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <glm/glm.hpp>

#include "foundation/swcmanager/swcmanager.h"

namespace
{

constexpr size_t Points = 100000;
constexpr double Side = 100.0;
constexpr float Radius = 2.0f;
constexpr int64_t Start = 1;
constexpr int64_t Goal = int64_t(Points / 2);

const Bench::TempFolder& Folder()
{
    static const Bench::TempFolder folder("lumivox-tracing-bench-", false);
    return folder;
}

const std::vector<std::vector<double>>& Cloud()
{
    static const std::vector<std::vector<double>> points = Bench::UniformCloud(Points, Side, 211);
    return points;
}

SWCManager& Traced()
{
    static SWCManager* manager = Bench::LinkedManager(Cloud(), Radius);
    return *manager;
}

// The points as n x 3 doubles in the machine's order, read back by numpy; written once.
const std::filesystem::path& CloudFile()
{
    static const std::filesystem::path cloud = []
    {
        const std::filesystem::path path = Folder().path / "cloud.f64";
        std::vector<double> xyz;
        xyz.reserve(Points * 3);
        for (const std::vector<double>& p : Cloud())
            xyz.insert(xyz.end(), p.begin(), p.end());
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file != nullptr)
        {
            if (std::fwrite(xyz.data(), sizeof(double), xyz.size(), file) != xyz.size())
                std::filesystem::remove(path);
            std::fclose(file);
        }
        return path;
    }();
    return cloud;
}

std::string AnchorCommand(const char* mode = "")
{
    return std::string("/usr/bin/python3 ") + LUMIVOX_BENCH_DIR + "/tracing_anchor.py " + CloudFile().string() + " " +
           std::to_string(Radius) + " " + std::to_string(Start) + " " + std::to_string(Goal) + " " + mode;
}

void BM_RecalculateHelperGraph(benchmark::State& state)
{
    Bench::HelperGraphRow(state, Cloud(), Radius, AnchorCommand("pairs"));
    state.SetItemsProcessed(int64_t(state.iterations() * Points));
}
BENCHMARK(BM_RecalculateHelperGraph)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ComputeShortestPath(benchmark::State& state)
{
    SWCManager& manager = Traced();
    for (auto _ : state)
    {
        if (!manager.ComputeShortestPath({Start, Goal}, true))
            state.SkipWithError("no path between the two points");
    }
    state.counters["points"] = double(manager.GetOnTheFlyTrace().size());
}
BENCHMARK(BM_ComputeShortestPath)->Unit(benchmark::kMillisecond)->Iterations(5);

// The anchor: Boost's plain Dijkstra over the same edges, whole graph, no goal.
void BM_BoostDijkstra(benchmark::State& state)
{
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    Graph graph(Points);
    for (auto [a, b] : Traced().GetHelperGraphEdges())
        boost::add_edge(size_t(a), size_t(b), glm::distance(glm::dvec3(Cloud()[size_t(a)][0], Cloud()[size_t(a)][1], Cloud()[size_t(a)][2]),
                                                            glm::dvec3(Cloud()[size_t(b)][0], Cloud()[size_t(b)][1], Cloud()[size_t(b)][2])),
                        graph);
    std::vector<double> distances(Points);
    for (auto _ : state)
    {
        boost::dijkstra_shortest_paths(graph, size_t(Start), boost::distance_map(distances.data()));
        benchmark::DoNotOptimize(distances[size_t(Goal)]);
    }
}
BENCHMARK(BM_BoostDijkstra)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ShollCount(benchmark::State& state)
{
    // A random tree of 100 000 nodes, each a unit step from an earlier one.
    SWCManager manager;
    std::mt19937 random(5);
    std::normal_distribution<float> step(0.0f, 0.6f);
    std::vector<glm::vec3> positions;
    std::vector<int64_t> ids;
    for (size_t i = 0; i < Points; ++i)
    {
        glm::vec3 p(0.0f);
        if (i > 0)
            p = positions[std::uniform_int_distribution<size_t>(0, i - 1)(random)] +
                glm::vec3(step(random), step(random), step(random));
        positions.push_back(p);
        glm::vec3 copy = p;
        ids.push_back(manager.InsertPoint(copy, 1.0f, 3));
        if (i > 0)
            manager.InsertEdge(ids.back(), ids[std::uniform_int_distribution<size_t>(0, i - 1)(random)]);
    }
    manager.SetShollOrigin(ids[0]);
    manager.SetShollRadius(1.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.ComputeShollAnalysis("um", nullptr));
    state.SetItemsProcessed(int64_t(state.iterations() * Points));
}
BENCHMARK(BM_ShollCount)->Unit(benchmark::kMillisecond)->Iterations(3);

// scipy's query_pairs, networkx's astar_path and the numpy Sholl count, as counters of one pass.
void BM_PythonAnchors(benchmark::State& state)
{
    if (!std::filesystem::exists(CloudFile()))
        state.SkipWithError("the points could not be written for the anchor");
    Bench::ReportAnchorFigures(state, AnchorCommand());
}
BENCHMARK(BM_PythonAnchors)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
