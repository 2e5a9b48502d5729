// Mesh file import beside a peer reading the same file in the same run, in processor time
// (the machine may be shared; the peer's command-line tool counts its process's time) and in
// triangles per second:
// - a binary FBX of 100,000 triangles (a textured grid of quads with normals and UVs, written
//   by meshfixtures.py --bench) loaded by the FBX reader (read, record tree, triangulation)
//   and imported whole into a store, beside `assimp info` on that file (goal: at most 1x its
//   time);
// - the OBJ of the same grid read by our OBJ reader beside tinyobjloader's LoadObj (goal: at
//   most 1.5x);
// - the GLB of the same grid parsed into the import's streams beside tinygltf's
//   LoadBinaryFromFile alone (goal: at most 1.3x), and imported whole into a store;
// - a STEP file of spheres and tori (written by the CAD kernel) imported into a store beside
//   the kernel's own read, transfer and mesh calls with the same settings (goal: at most 1.1x
//   in wall time, the first file of a session included). The import reads through the
//   engine's STEP reader process, kept between imports: BM_STEPImport times imports through
//   the kept reader beside the kernel in this process, BM_STEPFirstImport the import that
//   starts the reader beside the kernel's own program started on the file (stepanchor.h);
//   BM_STEPLargePart imports a sphere 200 m across (goal: the triangles of the same sphere 2 m
//   across, in a second at most: at 1 mm everywhere it took 317 s and 8.9 GB).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <STEPControl_Writer.hxx>
#include <gp_Trsf.hxx>
#include <tiny_gltf.h>
#include <tiny_obj_loader.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "benchanchor.h"
#include "benchfolder.h"
#include "benchstore.h"
#include "childprocesses.h"
#include "foundation/fbxreader/fbxreader.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/objfilereader.h"
#include "foundation/meshset/surfacemesh.h"
#include "platform/memory.h"
#include "projectfileio/dbaccessor.h"
#include "stepanchor.h"

extern char** environ;

namespace
{

// 250 x 200 quads: 100,000 triangles.
constexpr int QUADS_X = 250;
constexpr int QUADS_Y = 200;
constexpr int64_t GRID_TRIANGLES = 2 * QUADS_X * QUADS_Y;

struct Models
{
    Bench::TempFolder folder{"lumivox-meshimport-bench-", true};
    std::filesystem::path fbx, obj, glb, step, large, metre;
    ProjectIO::DBAccessor store;
    bool ready = false;

    Models()
    {
        const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_MESH_FIXTURES + " --bench " +
                                    std::to_string(QUADS_X) + " " + std::to_string(QUADS_Y) + " " +
                                    (folder.path / "models").string();
        if (std::system(command.c_str()) != 0)
            return;
        fbx = folder.path / "models" / "grid.fbx";
        obj = folder.path / "models" / "grid.obj";
        glb = folder.path / "models" / "grid.glb";
        step = folder.path / "models" / "shapes.step";
        large = folder.path / "models" / "large.step";
        metre = folder.path / "models" / "metre.step";
        if (!WriteStep() || !WriteSphere(large, 100000.0) || !WriteSphere(metre, 1000.0))
            return;
        store = Bench::OpenStore(folder.path / "meta");
        ready = true;
    }

    // Nine spheres and nine tori, one root each.
    bool WriteStep() const
    {
        STEPControl_Writer writer;
        for (int i = 0; i < 9; ++i)
        {
            gp_Trsf move;
            move.SetTranslation(gp_Vec(120.0 * (i % 3), 120.0 * (i / 3), 0.0));
            writer.Transfer(BRepBuilderAPI_Transform(BRepPrimAPI_MakeSphere(40.0).Shape(), move).Shape(),
                            STEPControl_AsIs);
            move.SetTranslation(gp_Vec(120.0 * (i % 3), 120.0 * (i / 3), 150.0));
            writer.Transfer(BRepBuilderAPI_Transform(BRepPrimAPI_MakeTorus(40.0, 12.0).Shape(), move).Shape(),
                            STEPControl_AsIs);
        }
        return writer.Write(step.c_str()) == IFSelect_RetDone;
    }

    // A sphere of the radius in the kernel's millimetres.
    static bool WriteSphere(const std::filesystem::path& path, double radius)
    {
        STEPControl_Writer writer;
        writer.Transfer(BRepPrimAPI_MakeSphere(radius).Shape(), STEPControl_AsIs);
        return writer.Write(path.c_str()) == IFSelect_RetDone;
    }
};

Models& GetModels()
{
    static Models models;
    return models;
}

// Skips the benchmark when the models could not be written.
bool Ready(benchmark::State& state)
{
    if (GetModels().ready)
        return true;
    state.SkipWithError("the benchmark models were not written");
    return false;
}

void CountTriangles(benchmark::State& state, int64_t triangles)
{
    state.SetItemsProcessed(state.iterations() * triangles);
    state.counters["triangles"] = double(triangles);
}

// Imports the file into the store as one mesh; false when nothing was stored.
bool Import(bool (*importer)(SurfaceMesh&, const std::filesystem::path&, ProjectIO::DBAccessor&),
            const std::filesystem::path& file)
{
    SurfaceMesh scratch(0, "bench", 0);
    return importer(scratch, file, GetModels().store);
}

// --- FBX ------------------------------------------------------------------------------------

void BM_FBXLoad(benchmark::State& state)
{
    if (!Ready(state))
        return;
    int64_t triangles = 0;
    for (auto _ : state)
    {
        // The whole file read, as the importer reads it.
        std::FILE* file = std::fopen(GetModels().fbx.c_str(), "rb");
        std::vector<uint8_t> bytes(std::filesystem::file_size(GetModels().fbx));
        const size_t read = file != nullptr ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
        if (file != nullptr)
            std::fclose(file);
        FBXR::Scene* scene = FBXR::Load(bytes.data(), int32_t(read), uint32_t(FBXR::LoadFlags::Triangulate),
                                        nullptr, nullptr);
        if (scene == nullptr)
        {
            state.SkipWithError(FBXR::LastError);
            return;
        }
        triangles = scene->GetMeshCount() > 0 && scene->GetMesh(0)->GetGeometry() != nullptr
                        ? scene->GetMesh(0)->GetGeometry()->GetIndexCount() / 3
                        : 0;
        scene->Destroy();
    }
    CountTriangles(state, triangles);
}

void BM_FBXImport(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        if (!Import(MeshImporters::ReadFBXMeshes, GetModels().fbx))
        {
            state.SkipWithError("the FBX grid was not imported");
            return;
        }
    CountTriangles(state, GRID_TRIANGLES);
}

double ChildSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The anchor: the peer's command-line reader on the same file, timed by its process's user
// and system time (its start included).
void BM_AssimpInfo(benchmark::State& state)
{
    if (!Ready(state))
        return;
    const std::string command = "assimp info " + GetModels().fbx.string() + " >/dev/null 2>&1";
    for (auto _ : state)
    {
        const double before = ChildSeconds();
        if (std::system(command.c_str()) != 0)
        {
            state.SkipWithError("assimp info failed (assimp-utils installed?)");
            return;
        }
        state.SetIterationTime(ChildSeconds() - before);
    }
    CountTriangles(state, GRID_TRIANGLES);
}

// --- OBJ ------------------------------------------------------------------------------------

void BM_ObjReader(benchmark::State& state)
{
    if (!Ready(state))
        return;
    const std::string folder = GetModels().obj.parent_path().string() + "/";
    int64_t triangles = 0;
    for (auto _ : state)
    {
        ObjContent content;
        std::string error;
        if (!ReadObjFile(GetModels().obj.string(), folder, content, error))
        {
            state.SkipWithError(error.c_str());
            return;
        }
        triangles = 0;
        for (const ObjShape& shape : content.shapes)
            triangles += int64_t(shape.indices.size() / 3);
    }
    CountTriangles(state, triangles);
}

// The anchor: tinyobjloader's LoadObj, triangulating, on the same file.
void BM_TinyObjLoadObj(benchmark::State& state)
{
    if (!Ready(state))
        return;
    const std::string folder = GetModels().obj.parent_path().string() + "/";
    int64_t triangles = 0;
    for (auto _ : state)
    {
        tinyobj::attrib_t attributes;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warning, error;
        if (!tinyobj::LoadObj(&attributes, &shapes, &materials, &warning, &error, GetModels().obj.c_str(),
                              folder.c_str(), true))
        {
            state.SkipWithError(error.c_str());
            return;
        }
        triangles = 0;
        for (const tinyobj::shape_t& shape : shapes)
            triangles += int64_t(shape.mesh.indices.size() / 3);
    }
    CountTriangles(state, triangles);
}

// --- GLB ------------------------------------------------------------------------------------

// The GLB grid parsed into the import's streams; false (the row skipped) when refused.
bool ParseGLB(benchmark::State& state)
{
    MeshImporters::MeshStreams streams;
    Raster texture;
    if (!MeshImporters::ReadGLTFStreams(GetModels().glb, "bench", streams, texture))
    {
        state.SkipWithError("the GLB grid was refused");
        return false;
    }
    benchmark::DoNotOptimize(streams.indices.data());
    return true;
}

// The anchor: tinygltf's binary load alone (the importer's own first step).
bool LoadGLBWithTinyGltf(benchmark::State& state)
{
    tinygltf::TinyGLTF loader;
    loader.SetPreserveImageChannels(true);
    tinygltf::Model model;
    std::string error, warning;
    if (!loader.LoadBinaryFromFile(&model, &error, &warning, GetModels().glb.string(), tinygltf::REQUIRE_VERSION))
    {
        state.SkipWithError(error.c_str());
        return false;
    }
    benchmark::DoNotOptimize(model.buffers.data());
    return true;
}

void BM_GLBParse(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        if (!ParseGLB(state))
            return;
    CountTriangles(state, GRID_TRIANGLES);
}

void BM_GLBImport(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        if (!Import(MeshImporters::ReadGLTFMeshes, GetModels().glb))
        {
            state.SkipWithError("the GLB grid was not imported");
            return;
        }
    CountTriangles(state, GRID_TRIANGLES);
}

void BM_TinyGltfLoadBinary(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state)
        if (!LoadGLBWithTinyGltf(state))
            return;
    CountTriangles(state, GRID_TRIANGLES);
}

// The parse and the anchor back to back in each iteration, the first of them swapped each
// time, both keeping freed memory as engine processes do. Run as rows of their own, whichever
// runs later finds the C library's heap grown by the other and takes its large buffers without
// faulting their pages in: on this kind of virtual machine that alone is the difference
// between a quarter of a millisecond and fifteen.
void BM_GLBParseBesideTinyGltf(benchmark::State& state)
{
    if (!Ready(state))
        return;
    SB::Platform::KeepFreedMemoryForReuse();
    double parseSeconds = 0.0, anchorSeconds = 0.0;
    bool parseFirst = true;
    for (auto _ : state)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool parse = (turn == 0) == parseFirst;
            const auto start = std::chrono::steady_clock::now();
            if (!(parse ? ParseGLB(state) : LoadGLBWithTinyGltf(state)))
                return;
            (parse ? parseSeconds : anchorSeconds) += Bench::Seconds(std::chrono::steady_clock::now() - start);
        }
        parseFirst = !parseFirst;
    }
    Bench::ReportRatio(state, "parse", parseSeconds, "tinygltf", anchorSeconds);
}

// --- STEP -----------------------------------------------------------------------------------

// The processor seconds of this process's STEP readers so far.
double ReaderSeconds()
{
    double seconds = 0.0;
    for (const pid_t reader : LvTest::ChildProcessesRunning("lumivox-stepreader"))
    {
        clockid_t clock;
        timespec used{};
        if (::clock_getcpuclockid(reader, &clock) == 0 && ::clock_gettime(clock, &used) == 0)
            seconds += double(used.tv_sec) + double(used.tv_nsec) * 1e-9;
    }
    return seconds;
}

// Wall seconds of one call.
template <typename Call>
double WallSeconds(Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return Bench::Seconds(std::chrono::steady_clock::now() - start);
}

// The processor seconds of the calling thread so far.
double ThreadSeconds()
{
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) * 1e-9;
}

// The STEP rows run as the engine's processes do: the engine and its reader keep the memory
// they free for their next allocations (KeepFreedMemoryForReuse; the reader sets the same), so
// the kernel in this process does too. The rows before these are left as they were measured.
void KeepFreedMemoryAsTheEngine()
{
    SB::Platform::KeepFreedMemoryForReuse();
}

// The kernel's read and mesh in this process; false when it gave nothing.
bool AnchorReadAndMesh(int64_t& triangles)
{
    std::vector<float> corners;
    if (!Bench::KernelReadAndMesh(GetModels().step, corners) || corners.empty())
        return false;
    triangles = int64_t(corners.size() / 9);
    benchmark::DoNotOptimize(corners.data());
    return true;
}

// The kept import: the engine's reader started before the clock runs (its first import is
// BM_STEPFirstImport), then in every iteration one import and one read by the kernel in this
// process, the one going first drawn at random so that the machine's load falls on both alike.
// Wall time, the import's wait for its reader included; reader_ms is that reader's processor
// time per import, import_thread_cpu_ms the importing thread's (the answer taken and stored),
// and cpu_ratio the import's processor time (its thread's and its reader's) over the
// kernel's.
void BM_STEPImport(benchmark::State& state)
{
    if (!Ready(state))
        return;
    KeepFreedMemoryAsTheEngine();
    if (!Import(MeshImporters::ReadSTEPMeshes, GetModels().step))
    {
        state.SkipWithError("the STEP shapes were not imported");
        return;
    }
    double importSeconds = 0.0, anchorSeconds = 0.0, readerSeconds = 0.0;
    double importThreadSeconds = 0.0, anchorThreadSeconds = 0.0;
    int64_t triangles = 0;
    bool imported = true, meshed = true;
    std::mt19937 random(11);
    for (auto _ : state)
    {
        const double readerBefore = ReaderSeconds();
        const auto import = [&]
        {
            const double threadBefore = ThreadSeconds();
            imported = imported && Import(MeshImporters::ReadSTEPMeshes, GetModels().step);
            importThreadSeconds += ThreadSeconds() - threadBefore;
        };
        const auto anchor = [&]
        {
            const double threadBefore = ThreadSeconds();
            meshed = meshed && AnchorReadAndMesh(triangles);
            anchorThreadSeconds += ThreadSeconds() - threadBefore;
        };
        double seconds = 0.0;
        if (random() & 1)
            seconds = WallSeconds(import), anchorSeconds += WallSeconds(anchor);
        else
            anchorSeconds += WallSeconds(anchor), seconds = WallSeconds(import);
        importSeconds += seconds;
        readerSeconds += ReaderSeconds() - readerBefore;
        state.SetIterationTime(seconds);
    }
    if (!imported || !meshed)
    {
        state.SkipWithError("the STEP shapes were not imported or not meshed");
        return;
    }
    Bench::ReportRatio(state, "import", importSeconds, "kernel", anchorSeconds);
    state.counters["reader_ms"] = benchmark::Counter(readerSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ratio"] = (importThreadSeconds + readerSeconds) / anchorThreadSeconds;
    state.counters["import_thread_cpu_ms"] = 1000 * importThreadSeconds / double(state.iterations());
    state.counters["kernel_cpu_ms"] = 1000 * anchorThreadSeconds / double(state.iterations());
    CountTriangles(state, triangles);
}

// Ends this process's idle STEP readers and reaps them, as if none had been started: the
// engine's next import finds its kept readers gone and starts one.
void EndReaders()
{
    for (const pid_t reader : LvTest::ChildProcessesRunning("lumivox-stepreader"))
    {
        ::kill(reader, SIGKILL);
        int status = 0;
        while (::waitpid(reader, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
}

// Wall and processor seconds of the first-file anchor program on the STEP file, from its start
// to its end, under the environment given; wall negative when it failed.
struct Took
{
    double wall = 0.0;
    double processor = 0.0;
};

Took AnchorProgramSeconds(char** environment)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = LUMIVOX_STEP_ANCHOR;
    std::string file = GetModels().step.string();
    char* argv[] = {program.data(), file.data(), nullptr};
    const double processorBefore = ChildSeconds();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    while (spawned == 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    const double seconds = Bench::Seconds(std::chrono::steady_clock::now() - start);
    const bool ran = spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return {ran ? seconds : -1.0, ChildSeconds() - processorBefore};
}


// The first file of a session: in every iteration the engine's readers are ended (untimed) and
// one import starts a reader and reads through it, beside the kernel's own program started on
// the same file (its libraries loaded and the kernel set up, as the reader's are), the order
// drawn at random. The program keeps its freed memory as the reader does (the allocator's
// settings of KeepFreedMemoryForReuse, given through its environment). The processor time of
// each side (the import's: its thread's and its new reader's, whose whole life it is) goes
// beside the wall time ("..._cpu_ms", "cpu_ratio"): on a loaded machine it moves less.
void BM_STEPFirstImport(benchmark::State& state)
{
    if (!Ready(state))
        return;
    KeepFreedMemoryAsTheEngine();
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable)
        variables.emplace_back(*variable);
    variables.emplace_back("GLIBC_TUNABLES=glibc.malloc.trim_threshold=" + std::to_string(256 << 20) +
                           ":glibc.malloc.mmap_threshold=" + std::to_string(32 << 20));
    std::vector<char*> environment;
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);

    Took import, program;
    bool imported = true, ran = true;
    std::mt19937 random(13);
    for (auto _ : state)
    {
        state.PauseTiming();
        EndReaders();
        state.ResumeTiming();
        const auto importOnce = [&]
        {
            const double threadBefore = ThreadSeconds();
            const double seconds =
                WallSeconds([&] { imported = imported && Import(MeshImporters::ReadSTEPMeshes, GetModels().step); });
            import.processor += ThreadSeconds() - threadBefore + ReaderSeconds();
            import.wall += seconds;
            state.SetIterationTime(seconds);
        };
        const auto programOnce = [&]
        {
            const Took took = AnchorProgramSeconds(environment.data());
            ran = ran && took.wall > 0.0;
            program.wall += took.wall;
            program.processor += took.processor;
        };
        if (random() & 1)
            importOnce(), programOnce();
        else
            programOnce(), importOnce();
    }
    EndReaders();
    if (!imported || !ran)
    {
        state.SkipWithError("the STEP shapes were not imported, or the kernel's program failed on them");
        return;
    }
    Bench::ReportRatio(state, "import", import.wall, "kernel_program", program.wall);
    const double iterations = double(state.iterations());
    state.counters["import_cpu_ms"] = 1000 * import.processor / iterations;
    state.counters["kernel_program_cpu_ms"] = 1000 * program.processor / iterations;
    state.counters["cpu_ratio"] = import.processor / program.processor;
}

// The anchor alone, as it was reported before the rows above timed it beside the import.
void BM_OcctReadAndMesh(benchmark::State& state)
{
    if (!Ready(state))
        return;
    KeepFreedMemoryAsTheEngine();
    int64_t triangles = 0;
    for (auto _ : state)
        if (!AnchorReadAndMesh(triangles))
        {
            state.SkipWithError("the kernel did not read the STEP file");
            return;
        }
    CountTriangles(state, triangles);
}

// The triangles the store's mesh of that name holds.
int64_t StoredTriangles(const std::string& name)
{
    ProjectIO::DBAccessor& store = GetModels().store;
    return store.GetValue(store.ScopedKey(MeshRecords::META + name), std::pair<int32_t, int32_t>(0, 0)).second;
}

// A part 200 m across through the kept reader: its triangles and time are those of the same
// part 2 m across (metre_triangles), as a part's deflection grows with it.
void BM_STEPLargePart(benchmark::State& state)
{
    if (!Ready(state))
        return;
    KeepFreedMemoryAsTheEngine();
    if (!Import(MeshImporters::ReadSTEPMeshes, GetModels().metre))
    {
        state.SkipWithError("the STEP sphere was not imported");
        return;
    }
    const int64_t metre = StoredTriangles("bench");
    bool imported = true;
    for (auto _ : state)
        imported = imported && Import(MeshImporters::ReadSTEPMeshes, GetModels().large);
    if (!imported)
    {
        state.SkipWithError("the large STEP sphere was not imported");
        return;
    }
    state.counters["metre_triangles"] = double(metre);
    CountTriangles(state, StoredTriangles("bench"));
}

} // namespace

BENCHMARK(BM_FBXLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FBXImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpInfo)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ObjReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyObjLoadObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GLBParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GLBImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyGltfLoadBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GLBParseBesideTinyGltf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_OcctReadAndMesh)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_STEPImport)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
// About a second per iteration (a program and a reader started): enough of them to settle.
BENCHMARK(BM_STEPFirstImport)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(6.0);
BENCHMARK(BM_STEPLargePart)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
