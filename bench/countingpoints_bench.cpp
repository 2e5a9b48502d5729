// Counting points, each beside its anchor measured in the same run:
// - loading 100 000 stored points (InjectDB) beside LevelDB's own iterator over the same keys
//   and values with nothing on top (goal: at most 2 times);
// - exporting 100 000 points as CSV beside one fprintf loop writing the same lines (goal: at most
//   1.5 times);
// - importing that CSV file beside one strtof pass over the same bytes, and beside one
//   std::from_chars pass (file read included) timed in the same iteration, whose ratio is the
//   counter "ratio" (goal: at most 1.5 times); in the same iteration too, LevelDB alone
//   replacing the same records in a store of its own with one write batch, as the import must
//   (walk the stored range, delete what is not put again, put every record), "leveldb_ms",
//   and the import over the sum of both anchors, "floor_ratio": what the import adds to the
//   text pass and the store's own write. Each batch outgrows LevelDB's in-memory table, so
//   every iteration of either side meets a table flush and the compactions that follow, and
//   the same batch takes anywhere from 50 to 380 ms on a loaded machine; the row runs for at
//   least 3 s so that both sides average over a dozen of them or more (at the default half
//   second it ran two iterations and its ratio swung from 0.85 to 1.30);
// - tracing 20 000 points one by one in an engine whose multiplayer client publishes the list,
//   with one frame after the last, beside the same edits by a manager that publishes nothing
//   followed by publishing the final list and count map once (goal: linear, at most 1.5 times;
//   each edit publishing the whole list would be quadratic).
// Nothing here asserts a time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "benchfolder.h"
#include "benchstore.h"
#include "benchtext.h"
#include "benchengine.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/coordinateframe.h"

namespace
{

constexpr int Points = 100000;

Bench::TempFolder& Folder()
{
    static Bench::TempFolder folder("lumivox-countingbench-", true);
    return folder;
}

// A store holding the points, made once.
ProjectIO::DBAccessor& Store()
{
    static ProjectIO::DBAccessor db = []
    {
        ProjectIO::DBAccessor store = Bench::OpenStore(Folder().path / "meta");
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        CountingPointManager manager;
        manager.InjectDB(store);
        for (int i = 0; i < Points; ++i)
            manager.InsertPoint(glm::vec3(float(i % 97), float(i % 89) * 0.5f, float(i) * 0.001f), i % 7);
        return store;
    }();
    return db;
}

void InjectDB(benchmark::State& state)
{
    ProjectIO::DBAccessor& db = Store();
    for (auto _ : state)
    {
        CountingPointManager manager;
        manager.InjectDB(db);
        benchmark::DoNotOptimize(manager.GetTotalCount());
    }
    state.SetItemsProcessed(state.iterations() * Points);
}

void RawLevelDBWalk(benchmark::State& state)
{
    Store();
    // A second handle cannot open the locked store: walk a copy of it.
    static const std::filesystem::path copy = [] {
        const std::filesystem::path target = Folder().path / "copy";
        ProjectIO::DBAccessor& db = Store();
        db.Close();
        std::filesystem::copy(Folder().path / "meta", target, std::filesystem::copy_options::recursive);
        std::string error;
        leveldb::Options options;
        db.Open(options, error);
        return target;
    }();
    leveldb::DB* raw = nullptr;
    leveldb::Options options;
    if (!leveldb::DB::Open(options, copy.string(), &raw).ok())
    {
        state.SkipWithError("copy does not open");
        return;
    }
    std::unique_ptr<leveldb::DB> owner(raw);
    const std::string prefix = "default::countingPoints::";
    for (auto _ : state)
    {
        size_t bytes = 0;
        std::unique_ptr<leveldb::Iterator> it(raw->NewIterator(leveldb::ReadOptions()));
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
            bytes += it->value().size() + it->key().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * Points);
}

const CountingPointManager& Loaded()
{
    static CountingPointManager manager;
    static const bool loaded = (manager.InjectDB(Store()), true);
    (void)loaded;
    return manager;
}

void ExportCSV(benchmark::State& state)
{
    const CountingPointManager& manager = Loaded();
    const ProjectIO::CoordinateFrame frame;
    const std::filesystem::path path = Folder().path / "export.csv";
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.DumpCSV(path, frame));
    state.SetItemsProcessed(state.iterations() * Points);
}

void FprintfAnchor(benchmark::State& state)
{
    const std::vector<CountingPointManager::ColorPoint> points = Loaded().GetCountPointList();
    const std::string path = (Folder().path / "anchor.csv").string();
    for (auto _ : state)
    {
        FILE* file = std::fopen(path.c_str(), "w");
        std::fputs("color,x,y,z\n", file);
        for (const CountingPointManager::ColorPoint& p : points)
            std::fprintf(file, "%s,%f,%f,%f\n", CountingPointManager::GetColorNameByID(p.color), double(p.position.x),
                         double(p.position.y), double(p.position.z));
        std::fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * Points);
}

void ImportCSV(benchmark::State& state)
{
    const ProjectIO::CoordinateFrame frame;
    const std::filesystem::path path = Folder().path / "import.csv";
    Loaded().DumpCSV(path, frame);
    ProjectIO::DBAccessor db = Bench::OpenStore(Folder().path / "import-meta");
    CountingPointManager manager;
    manager.InjectDB(db);

    // The records an import writes, taken from a first import, for LevelDB to write alone.
    const std::string prefix = db.ScopedKey("countingPoints::");
    const std::string counterKey = db.ScopedKey("countUniqueID");
    const std::string sessionKey = db.ScopedKey("proofSession");
    manager.IngestCSV(path, frame);
    std::vector<std::pair<std::string, std::string>> records;
    db.VisitPrefixBytes(prefix, [&records](std::string_view key, std::string_view value)
                        { records.emplace_back(std::string(key), std::string(value)); });
    std::string counter;
    db.GetRaw(counterKey, counter);
    leveldb::DB* raw = nullptr;
    leveldb::Options options;
    options.create_if_missing = true;
    if (records.size() != size_t(Points) ||
        !leveldb::DB::Open(options, (Folder().path / "import-raw").string(), &raw).ok())
    {
        state.SkipWithError("no records to write alone");
        return;
    }
    std::unique_ptr<leveldb::DB> rawOwner(raw);
    // The store's share: the same replacement by LevelDB alone, records made beforehand (in
    // key order, as read). A stored key that is put again needs no delete: the walk goes
    // beside the records. Done once before timing, so that both stores hold one earlier
    // import, as the import's does.
    const auto replaceAlone = [&]
    {
        leveldb::WriteBatch batch;
        {
            std::unique_ptr<leveldb::Iterator> it(raw->NewIterator(leveldb::ReadOptions()));
            auto next = records.begin();
            for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
            {
                const std::string_view key(it->key().data(), it->key().size());
                while (next != records.end() && next->first < key)
                    ++next;
                if (next == records.end() || next->first != key)
                    batch.Delete(it->key());
            }
        }
        batch.Delete(sessionKey);
        for (const auto& [key, value] : records)
            batch.Put(key, value);
        batch.Put(counterKey, counter);
        return raw->Write(leveldb::WriteOptions(), &batch).ok();
    };
    replaceAlone();

    double importSeconds = 0.0;
    double plainSeconds = 0.0;
    double levelDBSeconds = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(manager.IngestCSV(path, frame));
        importSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);

        // The anchor in the same iteration: the file read whole and every number converted.
        start = std::chrono::steady_clock::now();
        std::string text(std::filesystem::file_size(path), '\0');
        if (FILE* file = std::fopen(path.c_str(), "rb"))
        {
            if (std::fread(text.data(), 1, text.size(), file) != text.size())
                state.SkipWithError("the file could not be read");
            std::fclose(file);
        }
        benchmark::DoNotOptimize(Bench::FromCharsPass(text));
        plainSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        if (!replaceAlone())
            state.SkipWithError("LevelDB refused the batch");
        levelDBSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);
    }
    state.SetItemsProcessed(state.iterations() * Points);
    const double n = double(state.iterations());
    state.counters["import_ms"] = 1000.0 * importSeconds / n;
    state.counters["from_chars_ms"] = 1000.0 * plainSeconds / n;
    state.counters["leveldb_ms"] = 1000.0 * levelDBSeconds / n;
    state.counters["ratio"] = importSeconds / plainSeconds;
    state.counters["floor_ratio"] = importSeconds / (plainSeconds + levelDBSeconds);
}

void StrtofAnchor(benchmark::State& state)
{
    const ProjectIO::CoordinateFrame frame;
    const std::filesystem::path path = Folder().path / "import.csv";
    Loaded().DumpCSV(path, frame);
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb"))
    {
        char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
    }
    for (auto _ : state)
    {
        float sum = 0.0f;
        const char* p = text.c_str();
        while (*p != '\0')
        {
            while (*p != '\0' && *p != ',' && *p != '\n')
                ++p;
            if (*p == ',')
                sum += std::strtof(p + 1, const_cast<char**>(&p));
            else if (*p == '\n')
                ++p;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Points);
}

// One point of a trace: a line through the volume, coloured in turn.
void Trace(CountingPointManager& manager, int i)
{
    glm::vec3 p(float(i % 100), float(i / 100), 0.5f * float(i % 7));
    manager.InsertPoint(p, i % 8);
}

void TracingPublishes(benchmark::State& state)
{
    constexpr int Traced = 20000;
    BenchEngine engine("countingtrace");
    if (!engine.graphics)
    {
        state.SkipWithError("no GL context");
        return;
    }
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    Core core(glm::ivec2(72, 72));
    MultiplayerClient& client = *core.GetMultiplayerClient();
    CountingPointManager published;
    published.InjectCore(&core);
    CountingPointManager plain;
    double tracingSeconds = 0.0;
    double anchorSeconds = 0.0;
    for (auto _ : state)
    {
        published.EraseAllPoints();
        plain.EraseAllPoints();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < Traced; ++i)
            Trace(published, i);
        published.Update(0.0f, nullptr, nullptr, nullptr);
        tracingSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);

        // The anchor: the same edits published by nobody, then the final list published once.
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < Traced; ++i)
            Trace(plain, i);
        client.UpdateCountingPoints(plain.GetCountPointList());
        client.UpdateCountingPointColorMap(plain.GetCountMap());
        anchorSeconds += Bench::Seconds(std::chrono::steady_clock::now() - start);
    }
    const double n = double(state.iterations());
    state.SetItemsProcessed(state.iterations() * Traced);
    state.counters["tracing_ms"] = 1000.0 * tracingSeconds / n;
    state.counters["publish_once_ms"] = 1000.0 * anchorSeconds / n;
    state.counters["ratio"] = tracingSeconds / anchorSeconds;
}

BENCHMARK(InjectDB)->Unit(benchmark::kMillisecond);
BENCHMARK(RawLevelDBWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(ExportCSV)->Unit(benchmark::kMillisecond);
BENCHMARK(FprintfAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportCSV)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(StrtofAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(TracingPublishes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
