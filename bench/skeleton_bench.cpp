// Skeletons, each beside its anchor measured in the same run:
// - parsing a million-node SWC text beside one strtoll/strtod pass over the same bytes, and
//   beside one std::from_chars pass timed in the same iteration, whose ratio is the counter
//   "ratio" (goal: at most 1.5 times the pass);
// - loading a million stored nodes (InjectDB) beside a walk over the same keys and values with
//   the store's prefix iteration, LevelDB's iterator with nothing on top (goal: at most 4 times);
// - labelling the components of a million nodes beside networkx.connected_components on the same
//   chain (reported as the counter "networkx_seconds"; goal: at least 10 times faster);
// - importing a 100 000-point HOC file beside NEURON loading it (counter "neuron_seconds"; goal:
//   at most 2 times);
// - drawing 100 000 nodes beside the same number of raw AddVertex calls (goal: at most 1.3 times);
// - importing the million-node chain into a store (IngestSWCs) beside parsing the same text and
//   writing the same records in one raw LevelDB batch (counter "ratio"; goal: at most 2 times).
// Nothing here asserts a time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include <leveldb/db.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "benchfolder.h"
#include "benchtext.h"
#include "configsettings/configmanager.h"
#include "foundation/swcmanager/hocfiles.h"
#include "foundation/swcmanager/swcgraph.h"
#include "foundation/swcmanager/swcmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"

namespace
{

namespace fs = std::filesystem;

constexpr int Million = 1000000;

const std::string& ChainText()
{
    static const std::string text = []
    {
        std::string t;
        t.reserve(size_t(Million) * 32);
        char row[128];
        for (int i = 1; i <= Million; ++i)
        {
            std::snprintf(row, sizeof(row), "%d 3 %d.25 1.5 -2 0.5 %d\n", i, i, i == 1 ? -1 : i - 1);
            t += row;
        }
        return t;
    }();
    return text;
}

fs::path Folder(const char* name)
{
    static const Bench::TempFolder temporary("lumivox-skeleton-bench-", false);
    const fs::path folder = temporary.path / name;
    fs::create_directories(folder);
    return folder;
}

void Settings()
{
    for (const char* name : {"demoMode", "loopControl", "componentColoring", "cutSWC"})
        ConfigManager::m_variables.SetBoolVariable(name, false);
    ConfigManager::m_variables.SetStringVariable("swcTypes", "0:undefined;1:soma;2:axon;3:dendrite");
}

void BM_ParseSWC(benchmark::State& state)
{
    const std::string& text = ChainText();
    double parseSeconds = 0.0;
    double plainSeconds = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        SWCP::Parser parser;
        SWCP::Graph graph;
        benchmark::DoNotOptimize(parser.ReadSWC(text.c_str(), graph));
        parseSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);
        // The anchor in the same iteration: every number of the text through std::from_chars.
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Bench::FromCharsPass(text));
        plainSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["parse_ms"] = 1000.0 * parseSeconds / double(state.iterations());
    state.counters["from_chars_ms"] = 1000.0 * plainSeconds / double(state.iterations());
    state.counters["ratio"] = parseSeconds / plainSeconds;
}
BENCHMARK(BM_ParseSWC)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The anchor: the seven conversions of every row and nothing else.
void BM_ParseSWC_RawStrtoPass(benchmark::State& state)
{
    const std::string& text = ChainText();
    for (auto _ : state)
    {
        const char* p = text.c_str();
        char* end = nullptr;
        double sum = 0.0;
        while (*p != '\0')
        {
            sum += double(std::strtoll(p, &end, 0));
            p = end;
            sum += double(std::strtoll(p, &end, 0));
            p = end;
            for (int k = 0; k < 4; ++k)
            {
                sum += std::strtod(p, &end);
                p = end;
            }
            sum += double(std::strtoll(p, &end, 0));
            p = end;
            while (*p == '\n' || *p == ' ')
                ++p;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseSWC_RawStrtoPass)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A new store in its own folder.
ProjectIO::DBAccessor OpenStore(const char* name)
{
    ProjectIO::DBAccessor db;
    db.SetPath(Folder(name));
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    db.Open(options, error);
    return db;
}

// A store holding the million-node chain, written once.
ProjectIO::DBAccessor& ChainStore()
{
    static ProjectIO::DBAccessor accessor = []
    {
        Settings();
        ProjectIO::DBAccessor db = OpenStore("store");
        const fs::path file = Folder("swc") / "chain.swc";
        std::ofstream(file, std::ios::binary) << ChainText();
        SWCManager importer;
        importer.InjectDB(db);
        importer.IngestSWCs({file}, "bench", ProjectIO::CoordinateFrame());
        return db;
    }();
    return accessor;
}

void BM_IngestSWCs(benchmark::State& state)
{
    ProjectIO::DBAccessor& chain = ChainStore();
    // The records the import writes, as the anchor's batch puts them.
    std::vector<std::pair<std::string, std::string>> records;
    for (const char* prefix : {"default::swcVertices::", "default::edge::"})
        chain.VisitPrefixBytes(prefix, [&records](std::string_view key, std::string_view value)
                               { records.emplace_back(key, value); });
    ProjectIO::DBAccessor db = OpenStore("ingest");
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* raw = nullptr;
    leveldb::DB::Open(options, Folder("ingest-raw").string(), &raw);
    const std::unique_ptr<leveldb::DB> rawStore(raw);
    const fs::path file = Folder("swc") / "chain.swc";
    const std::string& text = ChainText();
    double ingestSeconds = 0;
    double anchorSeconds = 0;
    for (auto _ : state)
    {
        SWCManager importer;
        importer.InjectDB(db);
        auto start = std::chrono::steady_clock::now();
        if (!importer.IngestSWCs({file}, "bench", ProjectIO::CoordinateFrame()))
            state.SkipWithError("the import failed");
        ingestSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        SWCP::Parser parser;
        SWCP::Graph graph;
        benchmark::DoNotOptimize(parser.ReadSWC(text.c_str(), graph));
        leveldb::WriteBatch batch;
        for (const auto& [key, value] : records)
            batch.Put(key, value);
        rawStore->Write(leveldb::WriteOptions(), &batch);
        anchorSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);
    }
    state.counters["ratio"] = ingestSeconds / anchorSeconds;
    state.counters["ingest_ms"] = 1000 * ingestSeconds / double(state.iterations());
    state.counters["anchor_ms"] = 1000 * anchorSeconds / double(state.iterations());
}
BENCHMARK(BM_IngestSWCs)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_InjectDB(benchmark::State& state)
{
    ProjectIO::DBAccessor& db = ChainStore();
    for (auto _ : state)
    {
        SWCManager manager;
        manager.InjectDB(db);
        benchmark::DoNotOptimize(manager.GetGraph().vertices.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Million);
}
BENCHMARK(BM_InjectDB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InjectDB_RawLevelDBIteration(benchmark::State& state)
{
    ProjectIO::DBAccessor& db = ChainStore();
    for (auto _ : state)
    {
        size_t bytes = 0;
        for (const char* prefix : {"default::swcVertices::", "default::edge::", "default::sectionMapping::"})
            db.VisitPrefix(prefix, [&bytes](const std::string& key, SB::FileHandle value)
                           { bytes += key.size() + size_t(value.GetSize()); });
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Million);
}
BENCHMARK(BM_InjectDB_RawLevelDBIteration)->Unit(benchmark::kMillisecond)->Iterations(3);

// networkx's labelling of the same chain, timed inside the interpreter.
double NetworkxSeconds()
{
    const char* script = "/usr/bin/python3 -c \"import time, networkx as nx\n"
                         "g = nx.path_graph(1000000)\n"
                         "t = time.perf_counter(); n = sum(1 for _ in nx.connected_components(g))\n"
                         "print(time.perf_counter() - t)\" 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(script, "r"), pclose);
    double seconds = -1.0;
    if (pipe != nullptr && std::fscanf(pipe.get(), "%lf", &seconds) != 1)
        seconds = -1.0;
    return seconds;
}

void BM_PaintAllComponents(benchmark::State& state)
{
    SWCManager manager;
    manager.InjectDB(ChainStore());
    for (auto _ : state)
        manager.PaintAllComponents();
    state.SetItemsProcessed(int64_t(state.iterations()) * Million);
    state.counters["networkx_seconds"] = NetworkxSeconds();
}
BENCHMARK(BM_PaintAllComponents)->Unit(benchmark::kMillisecond)->Iterations(3);

// A HOC file of 100 000 points in 1 000 sections.
fs::path HOCFile()
{
    static const fs::path file = []
    {
        Settings();
        SWCP::Graph graph;
        for (int i = 0; i < 100000; ++i)
        {
            graph.vertices.emplace_back(i, 3, i * 0.5, (i % 100) * 0.25, 1.0, 0.5f);
            if (i > 0)
                graph.edges.emplace_back(i % 100 == 0 ? i - 50 : i - 1, i);
        }
        const fs::path path = Folder("hoc") / "tree.hoc";
        HOCWriter(graph).Write(path, "bench", {});
        return path;
    }();
    return file;
}

double NeuronSeconds(const fs::path& file)
{
    const std::string script = "/usr/bin/python3 -c \"import time\nfrom neuron import h\n"
                               "t = time.perf_counter(); h.load_file('" +
                               file.string() + "')\nprint(time.perf_counter() - t)\" 2>/dev/null | tail -1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(script.c_str(), "r"), pclose);
    double seconds = -1.0;
    if (pipe != nullptr && std::fscanf(pipe.get(), "%lf", &seconds) != 1)
        seconds = -1.0;
    return seconds;
}

void BM_ReadHOC(benchmark::State& state)
{
    const fs::path file = HOCFile();
    for (auto _ : state)
    {
        SWCP::Graph graph;
        HOCReader reader(graph);
        benchmark::DoNotOptimize(reader.Read({file}));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
    state.counters["neuron_seconds"] = NeuronSeconds(file);
}
BENCHMARK(BM_ReadHOC)->Unit(benchmark::kMillisecond);

std::unique_ptr<SWCManager> DrawingSkeleton()
{
    Settings();
    auto manager = std::make_unique<SWCManager>();
    for (int i = 0; i < 100000; ++i)
    {
        glm::vec3 p(float(i), 0.0f, 0.0f);
        const int64_t id = manager->InsertPoint(p, 0.5f, 3);
        if (id > 0)
            manager->InsertEdge(id, id - 1);
    }
    return manager;
}

void BM_DrawSkeleton(benchmark::State& state)
{
    auto manager = DrawingSkeleton();
    GeometryRenderer renderer(GeometryRenderer::PROJECT_CLIP_PLANES);
    for (auto _ : state)
    {
        renderer.Clear(false);
        manager->Update(&renderer, nullptr, 0.0f);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_DrawSkeleton)->Unit(benchmark::kMillisecond);

// The anchor: the vertices the drawing adds (two per edge, one per node), added raw.
void BM_DrawSkeleton_RawAddVertex(benchmark::State& state)
{
    GeometryRenderer renderer(GeometryRenderer::PROJECT_CLIP_PLANES);
    for (auto _ : state)
    {
        renderer.Clear(false);
        for (int i = 1; i < 100000; ++i)
        {
            renderer.AddVertex(glm::vec3(float(i - 1), 0, 0), 0.5f, 154, 77, 66, 255);
            renderer.AddVertex(glm::vec3(float(i), 0, 0), 0.5f, 154, 77, 66, 255);
            renderer.EndSWCCylinders();
        }
        for (int i = 0; i < 100000; ++i)
            renderer.AddVertex(glm::vec3(float(i), 0, 0), 0.5f, 154, 77, 66, 255);
        renderer.EndSWCSpheres();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_DrawSkeleton_RawAddVertex)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
