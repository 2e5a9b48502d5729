// Multivariate tables and their plot, each against the plainest doing of the same work in the
// same run:
// - MVD::Loader::IngestFromCSV of a generated table of 100,000 rows x 6 float columns into a
//   project store, against one pass over the same bytes (split at line breaks and commas,
//   std::from_chars per field) plus one LevelDB put of a value as large as the stored record
//   (into a store of its own, as the import's is);
//   the goal is at most 2x the plain pass;
// - MVD::Visualization::Rebuild and one frame's drawing (grid, axes and legend queued, the
//   10,000 points queued and drawn by the geometry renderer) against the same 10,000 spheres
//   queued with AddVertex and EndSWCSpheres and drawn; the goal is at most 3x;
// - the same rebuild and three frames' drawing, labels included, of a table of 20,000 rows whose
//   first column names its rows (as R writes its row names) standing on x, against the same plot
//   with a number column on x; the goal is at most 1.5x (the text axis draws a bounded number of
//   labels, Visualization::MAX_AXIS_LABELS, not one per row).
// Each iteration times both back to back; the counters give both times and their ratio
// (ours / plain, 1 is par). The process keeps the memory it frees for reuse, as every engine
// process does (the GL loader asks for it), so that neither side times the system handing the
// same pages back one fault at a time.

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <leveldb/options.h>
#include <unistd.h>

#include "benchcore.h"
#include "benchfolder.h"
#include "benchstore.h"
#include "benchgl.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "geometryrenderer/geometryrenderer.h"
#include "platform/memory.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using Bench::Seconds;

// A private folder, removed at exit after the store in it.
const fs::path& BenchFolder()
{
    static const Bench::TempFolder holder("lumivox-mvd-bench-", false);
    return holder.path;
}

// 100,000 rows of six numbers with a header.
const fs::path& TableFile()
{
    static const fs::path path = []
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
        std::string text = "a,b,c,d,e,f\n";
        char field[32];
        for (int row = 0; row < 100000; ++row)
            for (int c = 0; c < 6; ++c)
            {
                std::snprintf(field, sizeof(field), "%.3f%c", double(value(random)), c == 5 ? '\n' : ',');
                text += field;
            }
        const fs::path file = BenchFolder() / "table.csv";
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        return file;
    }();
    return path;
}

ProjectIO::DBAccessor& Store()
{
    static ProjectIO::DBAccessor accessor = []
    {
        ProjectIO::DBAccessor db = Bench::OpenStore(BenchFolder() / ".bench_meta");
        return db;
    }();
    return accessor;
}

// The plain pass's store: each side writes one record of the same size per iteration into a
// store of its own, so that LevelDB's memory table fills up (and is switched for a new one,
// in new memory and a new log file) as often for the one as for the other. Sharing one store,
// the import's record always met the full table the plain record had left.
ProjectIO::DBAccessor& PlainStore()
{
    static ProjectIO::DBAccessor accessor = Bench::OpenStore(BenchFolder() / ".plain_meta");
    return accessor;
}

void BM_IngestFromCSV(benchmark::State& state)
{
    SB::Platform::KeepFreedMemoryForReuse();
    ProjectIO::DBAccessor& db = Store();
    ProjectIO::DBAccessor& plainDb = PlainStore();
    const fs::path& file = TableFile();
    double ingestSeconds = 0;
    double plainSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        if (!MVD::Loader::IngestFromCSV(db, file, true))
            state.SkipWithError("the import failed");
        ingestSeconds += Seconds(Clock::now() - start);

        start = Clock::now();
        FILE* in = std::fopen(file.c_str(), "rb");
        std::string text(fs::file_size(file), '\0');
        if (std::fread(text.data(), 1, text.size(), in) != text.size())
            state.SkipWithError("the table could not be read");
        std::fclose(in);
        std::vector<float> values;
        values.reserve(600000);
        const char* p = text.data() + text.find('\n') + 1;
        const char* end = text.data() + text.size();
        while (p < end)
        {
            float v = 0.0f;
            const auto result = std::from_chars(p, end, v);
            values.push_back(v);
            p = result.ptr + 1; // past the comma or the line break
        }
        // The stored record: six columns of keys' values (4 bytes each) and their framing.
        std::string record(values.size() * 4 + 256, '\x01');
        plainDb.PutRaw("plain::record", record);
        benchmark::DoNotOptimize(values.data());
        plainSeconds += Seconds(Clock::now() - start);
    }
    const double n = double(state.iterations());
    state.counters["ingest_ms"] = 1000.0 * ingestSeconds / n;
    state.counters["plain_ms"] = 1000.0 * plainSeconds / n;
    state.counters["ratio"] = ingestSeconds / plainSeconds;
}
BENCHMARK(BM_IngestFromCSV)->Unit(benchmark::kMillisecond)->Iterations(3);

// The plot's unit cube seen from the front, as both plot benchmarks draw it.
SB::Camera PlotCamera()
{
    SB::Camera camera;
    camera.SetNearFar(0.05f, 20.0f);
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetPosition(glm::vec3(0.5f, -1.5f, 0.5f));
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetFieldOfView(60.0f, 1.0f);
    camera.Update();
    camera.UpdateProjection();
    return camera;
}

void BM_RebuildAndDraw(benchmark::State& state)
{
    SB::HeadlessGLContext context;
    if (!OpenBenchGL(context))
    {
        state.SkipWithError("no GL context");
        return;
    }
    constexpr int Points = 10000;
    std::vector<MVD::ColumnPtr> columns;
    for (const char* name : {"x", "y", "z", "c"})
    {
        columns.push_back(std::make_shared<MVD::FloatColumn>());
        columns.back()->SetName(name);
    }
    MVD::DataSet set("bench", columns);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (int row = 0; row < Points; ++row)
    {
        std::vector<std::string> texts;
        for (int c = 0; c < 4; ++c)
            texts.push_back(std::to_string(value(random)));
        set.AddRow(std::to_string(row), texts);
    }
    // No Core: nothing is registered or labelled, the drawing goes to this renderer.
    MVD::Visualization plot(nullptr, set);
    GeometryRenderer renderer(GeometryRenderer::CORE_CLIP_PLANES);
    renderer.Init();
    SB::FBO target;
    target.Init(256, 256, true, false, true, false);
    target.Bind();
    glViewport(0, 0, 256, 256);
    const SB::Camera camera = PlotCamera();

    double plotSeconds = 0;
    double plainSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        plot.Rebuild();
        plot.Draw(renderer);
        renderer.Draw(camera);
        glFinish();
        plotSeconds += Seconds(Clock::now() - start);
        renderer.Clear(false);

        start = Clock::now();
        for (const MVD::PlotPoint& point : plot.GetPoints())
            renderer.AddVertex(point.position, 0.002f, point.colour.r, point.colour.g, point.colour.b, 255);
        renderer.EndSWCSpheres();
        renderer.Draw(camera);
        glFinish();
        plainSeconds += Seconds(Clock::now() - start);
        renderer.Clear(false);
    }
    SB::FBO::Unbind();
    const double n = double(state.iterations());
    state.counters["plot_ms"] = 1000.0 * plotSeconds / n;
    state.counters["plain_ms"] = 1000.0 * plainSeconds / n;
    state.counters["ratio"] = plotSeconds / plainSeconds;
}
BENCHMARK(BM_RebuildAndDraw)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TextAxisFrames(benchmark::State& state)
{
    SB::HeadlessGLContext context;
    std::unique_ptr<SB::FBO> target;
    std::unique_ptr<Core> core;
    if (!OpenBenchCore(context, target, core, 256))
    {
        state.SkipWithError("no GL context");
        return;
    }
    core->LoadFontStyles();
    // R's write.table layout: no header field for the row names.
    std::string csv = "\"y\",\"z\",\"c\"\n";
    char row[96];
    for (int r = 0; r < 20000; ++r)
    {
        std::snprintf(row, sizeof(row), "\"cell %05d\",%d,%d,%d\n", r, r % 97, r % 89, r % 7);
        csv += row;
    }
    MVD::DataSet set;
    int32_t accepted = 0;
    size_t badLine = 0;
    if (MVD::Loader::ParseCSV(csv, "cells.csv", true, set, accepted, badLine) != MVD::Loader::PARSE_OK ||
        set.GetColumns()[0]->GetType() != MVD::COLUMN_TEXT)
    {
        state.SkipWithError("the table did not parse with its row names");
        return;
    }
    MVD::Visualization text(core.get(), set);
    MVD::Visualization number(core.get(), set);
    number.SetAxisIndex(1, 0);
    GeometryRenderer& renderer = *core->GetGeometryRenderer();
    target->Bind();
    glViewport(0, 0, 256, 256);
    const SB::Camera camera = PlotCamera();
    const auto frames = [&](MVD::Visualization& plot)
    {
        const auto start = Clock::now();
        plot.Rebuild();
        for (int frame = 0; frame < 3; ++frame)
        {
            renderer.Clear(false);
            plot.Draw(renderer);
            renderer.Draw(camera);
            glFinish();
        }
        renderer.Clear(false);
        return Seconds(Clock::now() - start);
    };
    // The fonts' glyphs and the shaders are made once, by the first drawing of either.
    frames(text);
    frames(number);
    double textSeconds = 0;
    double numberSeconds = 0;
    for (auto _ : state)
    {
        textSeconds += frames(text);
        numberSeconds += frames(number);
    }
    SB::FBO::Unbind();
    const double n = double(state.iterations());
    state.counters["text_axis_ms"] = 1000.0 * textSeconds / n;
    state.counters["number_axis_ms"] = 1000.0 * numberSeconds / n;
    state.counters["ratio"] = textSeconds / numberSeconds;
}
BENCHMARK(BM_TextAxisFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
