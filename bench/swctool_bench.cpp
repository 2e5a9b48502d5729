// Neuron tracing tool speed: the assisted-placement estimate on a 512 x 512 read-back (a
// bright disk over a noisy ground) beside the same estimate vectorised in numpy on the same
// image (goal: no slower); the tool's helper graph over 10 000 points beside scipy's
// cKDTree.query_pairs on the same points, run after the row's own iterations (counters
// "helper_graph_ms", "query_pairs_ms" and "ratio"; goal: at most 1.5 times); a linking trace
// through that graph, a preview search and the committed step of one pick, beside networkx's
// astar_path on the graph of scipy's query_pairs over the same points (goal: at least 10
// times faster, equal lengths). The anchors run in swctool_anchor.py on files written here.

#include <benchmark/benchmark.h>

#include "benchanchor.h"
#include "benchfolder.h"
#include "benchhelpergraph.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/swcmanager/swcmanager.h"
#include "toolchain/components/swctool/structureestimate.h"

namespace
{

constexpr int Size = 512;
constexpr size_t Points = 10000;
constexpr double Side = 50.0;
constexpr float Radius = 3.0f;
constexpr int64_t Start = 0;
constexpr int64_t Goal = int64_t(Points / 2);

const std::vector<uint8_t>& Image()
{
    static const std::vector<uint8_t> image = []
    {
        std::mt19937 random(74);
        std::uniform_int_distribution<int> noise(0, 40);
        std::vector<uint8_t> pixels(size_t(Size) * Size);
        for (int j = 0; j < Size; ++j)
            for (int i = 0; i < Size; ++i)
                pixels[size_t(j) * Size + size_t(i)] =
                    uint8_t(std::hypot(i - 270.0, j - 230.0) <= 40.0 ? 200 : noise(random));
        return pixels;
    }();
    return image;
}

const std::vector<std::vector<double>>& Cloud()
{
    static const std::vector<std::vector<double>> points = Bench::UniformCloud(Points, Side, 74);
    return points;
}

SWCManager& Linked()
{
    static SWCManager* manager = Bench::LinkedManager(Cloud(), Radius);
    return *manager;
}

double TraceLength(const std::vector<TracePoint>& trace)
{
    double length = 0.0;
    for (size_t i = 1; i < trace.size(); ++i)
        length += double(glm::distance(trace[i - 1].position, trace[i].position));
    return length;
}

void BM_AssistedEstimate(benchmark::State& state)
{
    StructureScratch scratch;
    StructureEstimate estimate;
    for (auto _ : state)
    {
        estimate = EstimateStructure(Image().data(), Size, Size, scratch);
        benchmark::DoNotOptimize(estimate);
    }
    state.counters["centre_x"] = estimate.centreX;
    state.counters["centre_y"] = estimate.centreY;
    state.counters["radius"] = estimate.radius;
}
BENCHMARK(BM_AssistedEstimate)->Unit(benchmark::kMillisecond);

void BM_LinkingTracePick(benchmark::State& state)
{
    SWCManager& manager = Linked();
    const std::vector<int64_t> picks = {Start, Goal};
    double length = 0.0;
    for (auto _ : state)
    {
        manager.ComputeShortestPath(picks, true);
        manager.ComputeShortestPath(picks, false);
        state.PauseTiming();
        length = TraceLength(manager.GetTempTrace());
        manager.ClearTempTrace();
        state.ResumeTiming();
    }
    state.counters["length"] = length;
}
BENCHMARK(BM_LinkingTracePick)->Unit(benchmark::kMillisecond);

// The anchor script's input files, written once: the image and the points, one line each.
const std::filesystem::path& AnchorFolder()
{
    static const Bench::TempFolder temporary("lumivox-swctool-bench-", false);
    static const std::filesystem::path folder = []
    {
        const std::filesystem::path path = temporary.path;
        if (FILE* f = std::fopen((path / "patch.raw").c_str(), "wb"))
        {
            std::fwrite(Image().data(), 1, Image().size(), f);
            std::fclose(f);
        }
        if (FILE* f = std::fopen((path / "points.txt").c_str(), "w"))
        {
            for (const std::vector<double>& p : Cloud())
                std::fprintf(f, "%.17g %.17g %.17g\n", p[0], p[1], p[2]);
            std::fclose(f);
        }
        return path;
    }();
    return folder;
}

std::string AnchorCommand()
{
    return std::string("/usr/bin/python3 ") + LUMIVOX_BENCH_DIR + "/swctool_anchor.py " +
           (AnchorFolder() / "patch.raw").string() + " " + (AnchorFolder() / "points.txt").string() + " " +
           std::to_string(Radius) + " " + std::to_string(Start) + " " + std::to_string(Goal);
}

void BM_RecalculateHelperGraph(benchmark::State& state)
{
    Bench::HelperGraphRow(state, Cloud(), Radius, AnchorCommand());
}
BENCHMARK(BM_RecalculateHelperGraph)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_PythonAnchors(benchmark::State& state)
{
    Bench::ReportAnchorFigures(state, AnchorCommand());
}
BENCHMARK(BM_PythonAnchors)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
