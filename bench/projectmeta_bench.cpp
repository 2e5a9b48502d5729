// The project metadata store's two bulk operations over 100,000 records, against LevelDB
// called directly for the very same work, in the same run:
// - a prefix walk that decodes every record (ProjectIO::DBAccessor::GetValuesWithPrefix of a
//   counting-point-sized record: three floats and two integers) against a raw LevelDB
//   iterator that copies each key and the record's bytes;
// - a prefix copy of the whole range into another experiment
//   (ProjectIO::DBAccessor::CopyPrefix: target range cleared and copies written in one batch
//   read from one snapshot) against the same batch built by hand on a raw iterator.
// Each iteration times the accessor and the raw anchor back to back; the counters give both
// rates in records per second and their ratio (accessor / raw, 1 is par).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>
#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>
#include <unistd.h>

#include "benchfolder.h"
#include "benchstore.h"
#include "projectfileio/dbaccessor.h"

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int RecordCount = 100000;
const std::string SourcePrefix = "default::countingPoints::";

// A counting point as stored: position, colour, id.
using Record = std::pair<glm::vec3, std::pair<int32_t, int32_t>>;

// A private folder, removed at exit after the stores in it (it is made first, so it goes last).
const fs::path& BenchFolder()
{
    static const Bench::TempFolder holder("lumivox-meta-bench-", false);
    return holder.path;
}

// One store with the records under "default::countingPoints::<id>" and some neighbours.
ProjectIO::DBAccessor& Store()
{
    static ProjectIO::DBAccessor accessor = []
    {
        ProjectIO::DBAccessor db = Bench::OpenStore(BenchFolder() / ".bench_meta");
        for (int id = 0; id < RecordCount; ++id)
        {
            const Record record{glm::vec3(float(id), float(id % 97), float(id % 13)), {id % 7, id}};
            db.SetValue(SourcePrefix + std::to_string(id), record);
            if (id % 10 == 0)
                db.SetValue("default::swcVertices::" + std::to_string(id), record);
        }
        db.AddDirectory("copy");
        return db;
    }();
    return accessor;
}

// The anchors' store: a twin holding the same keys, opened through LevelDB directly (a store
// folder takes one open at a time).
leveldb::DB* RawTwin()
{
    static const std::unique_ptr<leveldb::DB> db(
        []
        {
            leveldb::Options options;
            options.create_if_missing = true;
            leveldb::DB* raw = nullptr;
            const leveldb::Status status = leveldb::DB::Open(options, (BenchFolder() / ".raw_meta").string(), &raw);
            if (!status.ok())
            {
                std::fprintf(stderr, "Cannot open the raw store: %s\n", status.ToString().c_str());
                std::exit(1);
            }
            Store().VisitPrefix("",
                                [raw](const std::string& key, SB::FileHandle value)
                                {
                                    std::string bytes(value.GetSize(), '\0');
                                    value.Read(bytes.data(), bytes.size());
                                    raw->Put(leveldb::WriteOptions(), key, bytes);
                                });
            return raw;
        }());
    return db.get();
}

using Bench::Seconds;

void BM_PrefixWalk(benchmark::State& state)
{
    ProjectIO::DBAccessor& db = Store();
    leveldb::DB* raw = RawTwin();
    double accessorSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        std::vector<std::pair<std::string, Record>> records;
        db.GetValuesWithPrefix(SourcePrefix, records);
        benchmark::DoNotOptimize(records.data());
        accessorSeconds += Seconds(Clock::now() - start);
        if (records.size() != RecordCount)
            state.SkipWithError("the walk missed records");

        start = Clock::now();
        struct Plain
        {
            float x, y, z;
            int32_t colour, id;
        };
        std::vector<std::pair<std::string, Plain>> plain;
        std::unique_ptr<leveldb::Iterator> it(raw->NewIterator(leveldb::ReadOptions()));
        for (it->Seek(SourcePrefix); it->Valid() && it->key().starts_with(SourcePrefix); it->Next())
        {
            Plain p{};
            std::memcpy(&p, it->value().data(), std::min(sizeof p, it->value().size()));
            plain.emplace_back(it->key().ToString(), p);
        }
        benchmark::DoNotOptimize(plain.data());
        rawSeconds += Seconds(Clock::now() - start);
    }
    const double n = double(RecordCount) * double(state.iterations());
    state.counters["accessor_records_per_s"] = n / accessorSeconds;
    state.counters["raw_records_per_s"] = n / rawSeconds;
    state.counters["ratio"] = rawSeconds / accessorSeconds;
}
BENCHMARK(BM_PrefixWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PrefixCopy(benchmark::State& state)
{
    ProjectIO::DBAccessor& db = Store();
    leveldb::DB* raw = RawTwin();
    const std::string targetPrefix = "copy::countingPoints::";
    double accessorSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        if (!db.CopyPrefix("countingPoints::", "default", "copy"))
            state.SkipWithError("the copy failed");
        accessorSeconds += Seconds(Clock::now() - start);

        start = Clock::now();
        leveldb::WriteBatch batch;
        {
            std::unique_ptr<leveldb::Iterator> it(raw->NewIterator(leveldb::ReadOptions()));
            for (it->Seek(targetPrefix); it->Valid() && it->key().starts_with(targetPrefix); it->Next())
                batch.Delete(it->key());
            std::string key;
            for (it->Seek(SourcePrefix); it->Valid() && it->key().starts_with(SourcePrefix); it->Next())
            {
                key.assign(targetPrefix);
                key.append(it->key().data() + SourcePrefix.size(), it->key().size() - SourcePrefix.size());
                batch.Put(key, it->value());
            }
        }
        raw->Write(leveldb::WriteOptions(), &batch);
        rawSeconds += Seconds(Clock::now() - start);
    }
    const double n = double(RecordCount) * double(state.iterations());
    state.counters["accessor_records_per_s"] = n / accessorSeconds;
    state.counters["raw_records_per_s"] = n / rawSeconds;
    state.counters["ratio"] = rawSeconds / accessorSeconds;
}
BENCHMARK(BM_PrefixCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
