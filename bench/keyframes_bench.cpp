// Key-frame tracks. The world-state track's value at a time between two key frames (a whole
// blended state: placements, spin, cut planes, transfer function, two render-setting texts),
// beside its anchor: a plain copy of a world state plus a jsoncpp parse and compact write of
// its two render-setting sections (goal: within 2x). Storing a 100-key-frame world-state track
// (encoding and writing the blob), beside DBAccessor::PutRaw of the same bytes (goal: within
// 1.5x). The two store rows run one after the other on one store, so each meets the
// compaction work the other left behind; BM_StoreTrack100BesidePutRaw times both back to back
// in every iteration, the one going first drawn at random, and reports their wall-time
// "ratio" and, beside it, the ratio of the processor time each side spent itself
// ("cpu_ratio": the wall time adds the waits for the store's flushes). The draw matters: a
// write that finds the store's write buffer full waits for its flush (about ten times the
// write itself here), and with a fixed or alternating order those waits fall in step on one
// side.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <json/json.h>

#include "benchanchor.h"
#include "benchfolder.h"
#include "benchstore.h"
#include "keyframes/worldstatetrack.h"
#include "statesync/worldstate.h"

namespace
{

using Block = StateSync::WorldState::StateBlock;

// Render settings the size a volume render shares: twenty sliders of one to four numbers.
std::string Uniforms(float base)
{
    Json::Value object(Json::objectValue);
    for (int i = 0; i < 20; ++i)
    {
        std::string text;
        for (int k = 0; k <= i % 4; ++k)
            text += (k ? " " : "") + std::to_string(base + float(i + k) * 0.25f);
        object["u_slider" + std::to_string(i)] = text;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, object);
}

StateSync::WorldState State(float x)
{
    StateSync::WorldState state;
    state.Reset();
    const glm::mat4 placement = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(x, 0, 0)), x, glm::vec3(0, 0, 1));
    for (uint32_t offset : {Block::PROJECT_TRANSFORMATION, Block::HEAD_TRANSFORMS, Block::MESH_TRANSFORMATION})
        state.SetBlockValue(offset, placement);
    state.SetBlockValue(Block::ROTATION_COUNT, int32_t(1));
    state.SetBlockValue(Block::ROTATION_DIRECTION, glm::vec3(0, 0, 1));
    std::vector<glm::vec4> planes(10, glm::vec4(0.0f));
    planes[0] = glm::vec4(1, 0, 0, x);
    state.SetCutPlanes(planes);
    state.SetSection(StateSync::WorldState::SECTION_TRANSFER_FUNCTION_COLORS,
                     std::vector<std::pair<float, glm::vec3>>{{0.0f, glm::vec3(0)}, {0.5f, glm::vec3(x)}, {1.0f, glm::vec3(1)}});
    state.SetShaderUniforms(Uniforms(x));
    state.SetAttachedShaderUniforms(Uniforms(x + 1.0f));
    state.SetSection(StateSync::WorldState::SECTION_ATTACHED_PROJECT, std::string("second"));
    return state;
}

std::map<int32_t, WorldStateTrack::KeyFrame> Frames(int count)
{
    std::map<int32_t, WorldStateTrack::KeyFrame> frames;
    for (int i = 0; i < count; ++i)
        frames[i * 1000] = WorldStateTrack::KeyFrame{State(float(i)), 0};
    return frames;
}

struct Fixture
{
    Bench::TempFolder folder{"lumivox-keyframes-bench-", false};
    ProjectIO::DBAccessor db = Bench::OpenStore(folder.path / "db");
};

Fixture& Store()
{
    static Fixture fixture;
    return fixture;
}

std::string Compact(const std::string& text)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// A track of that many key frames, loaded from the bench store (and writing back into it).
std::unique_ptr<WorldStateTrack> StoredTrack(int count)
{
    Fixture& store = Store();
    store.db.PutRaw("default::worldStateTrack", WorldStateTrack::Encode(Frames(count)));
    auto track = std::make_unique<WorldStateTrack>(nullptr);
    track->LoadFromDB(store.db);
    return track;
}

void BM_BlendedValue(benchmark::State& state)
{
    const std::unique_ptr<WorldStateTrack> track = StoredTrack(2);
    for (auto _ : state)
        benchmark::DoNotOptimize(track->GetValueAt(400));
}
BENCHMARK(BM_BlendedValue)->Unit(benchmark::kMicrosecond);

void BM_CopyAndParseAnchor(benchmark::State& state)
{
    const StateSync::WorldState source = State(1.0f);
    for (auto _ : state)
    {
        StateSync::WorldState copy = source.Clone();
        copy.SetShaderUniforms(Compact(copy.GetShaderUniforms()));
        copy.SetAttachedShaderUniforms(Compact(copy.GetAttachedShaderUniforms()));
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyAndParseAnchor)->Unit(benchmark::kMicrosecond);

void BM_StoreTrack100(benchmark::State& state)
{
    const std::unique_ptr<WorldStateTrack> track = StoredTrack(100);
    for (auto _ : state)
        track->MoveKeyFrame(0, 0, 0); // changes nothing, rewrites the whole stored track
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(WorldStateTrack::Encode(track->GetFrames()).size()));
}
BENCHMARK(BM_StoreTrack100)->Unit(benchmark::kMillisecond);

void BM_PutRawAnchor100(benchmark::State& state)
{
    Fixture& store = Store();
    const std::string bytes = WorldStateTrack::Encode(Frames(100));
    for (auto _ : state)
        store.db.PutRaw("default::anchor", bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_PutRawAnchor100)->Unit(benchmark::kMillisecond);

void BM_StoreTrack100BesidePutRaw(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const std::unique_ptr<WorldStateTrack> track = StoredTrack(100);
    Fixture& store = Store();
    const std::string bytes = WorldStateTrack::Encode(track->GetFrames());
    double trackSeconds = 0;
    double putSeconds = 0;
    // The processor time each side spends itself, beside the wall time that includes its waits
    // for the store's flushes.
    double trackCpuSeconds = 0;
    double putCpuSeconds = 0;
    const auto cpuNow = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
    };
    std::mt19937 random(7);
    const auto storeTrack = [&] {
        const double cpu = cpuNow();
        const auto start = Clock::now();
        track->MoveKeyFrame(0, 0, 0);
        trackSeconds += Bench::Seconds(Clock::now() - start);
        trackCpuSeconds += cpuNow() - cpu;
    };
    const auto putRaw = [&] {
        const double cpu = cpuNow();
        const auto start = Clock::now();
        store.db.PutRaw("default::anchor", bytes);
        putSeconds += Bench::Seconds(Clock::now() - start);
        putCpuSeconds += cpuNow() - cpu;
    };
    for (auto _ : state)
    {
        if (random() & 1)
            storeTrack(), putRaw();
        else
            putRaw(), storeTrack();
    }
    Bench::ReportRatio(state, "store", trackSeconds, "put_raw", putSeconds);
    state.counters["cpu_ratio"] = trackCpuSeconds / putCpuSeconds;
    state.counters["store_cpu_ms"] = 1000 * trackCpuSeconds / double(state.iterations());
    state.counters["put_raw_cpu_ms"] = 1000 * putCpuSeconds / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_StoreTrack100BesidePutRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
