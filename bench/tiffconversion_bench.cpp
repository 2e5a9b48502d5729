// End-to-end conversion of a 16-bit TIFF stack on disk (1 GiB by default: 2048 x 2048 planes
// of 8 MiB; LUMIVOX_BENCH_STACK_MIB chooses another size in MiB) into a native project,
// without a RAM limit and under one of 256 MiB, with the peak resident memory of each run.
//
// Anchors, measured in the same run on the same bytes, so that the note can say where the
// time goes: the raw read of every page with libtiff on one thread (what the plane-wise path
// is made of) and on all cores; LZ4 (what the project writes) and LZ4-HC of the stack's bytes
// on all cores (the compression limit); the halving of the pyramid's blocks (about 8/7 of the
// volume passes through DownSample2X); and writing the bytes to a file.
//
// Peak resident memory: the kernel's high-water mark is reset before a run (clear_refs) and
// read after it (VmHWM). Like the host under --ram-limit, the program keeps one malloc arena
// and, during a limited run, hands freed pages back to the system every 50 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>
#include <malloc.h>
#include <tiffio.h>

#include "benchstack.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/readerfactory.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"

namespace
{

namespace fs = std::filesystem;

constexpr int Width = 2048;
constexpr int Height = 2048;
constexpr uint64_t PlaneBytes = uint64_t(Width) * Height * 2;
// The compression, halving and writing anchors work on this much of the stack.
constexpr uint64_t AnchorBytes = uint64_t(256) << 20;

int Depth()
{
    const char* text = std::getenv("LUMIVOX_BENCH_STACK_MIB");
    const long mib = text != nullptr ? std::strtol(text, nullptr, 10) : 1024;
    return static_cast<int>(std::max<long>(1, mib * (1 << 20) / static_cast<long>(PlaneBytes)));
}

uint64_t StackBytes()
{
    return PlaneBytes * static_cast<uint64_t>(Depth());
}

unsigned Cores()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

// A private folder for the stack and the projects, removed at exit.
struct Workspace
{
    fs::path root;
    fs::path stack;
    Workspace()
    {
        char pattern[] = "/tmp/lumivox-tiffconversion-XXXXXX";
        const char* made = mkdtemp(pattern);
        root = made != nullptr ? fs::path(made) : fs::temp_directory_path() / "lumivox-tiffconversion";
        setenv("LUMIVOX_ROOT", (root / "home").c_str(), 1);
        stack = root / "stack.tif";
        LvBench::WriteStack(stack, Width, Height, Depth());
    }
    ~Workspace()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Workspace& Work()
{
    static Workspace workspace;
    return workspace;
}

// The first AnchorBytes of the stack, as the conversion reads them.
const std::vector<uint16_t>& AnchorVoxels()
{
    static const std::vector<uint16_t> voxels = []()
    {
        const int planes = static_cast<int>(std::min<uint64_t>(AnchorBytes, StackBytes()) / PlaneBytes);
        std::vector<uint16_t> all(static_cast<size_t>(planes) * Width * Height);
        std::vector<uint16_t> plane(static_cast<size_t>(Width) * Height);
        for (int z = 0; z < planes; ++z)
        {
            LvBench::FillStackPlane(plane, Width, Height, z);
            std::copy(plane.begin(), plane.end(), all.begin() + static_cast<ptrdiff_t>(z) * Width * Height);
        }
        return all;
    }();
    return voxels;
}

void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakMemoryMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

// Runs `work(first, count)` over `items` items on every core.
template <typename Work> void OnAllCores(int items, const Work& work)
{
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < Cores(); ++i)
        threads.emplace_back(
            [&]
            {
                for (int item = next++; item < items; item = next++)
                    work(item);
            });
    for (std::thread& thread : threads)
        thread.join();
}

void BM_ConvertStack(benchmark::State& state)
{
    Workspace& work = Work();
    const uint64_t limit = static_cast<uint64_t>(state.range(0)) << 20;
    double peak = 0.0;
    for (auto _ : state)
    {
        const fs::path folder = work.root / "projects";
        {
            ResetPeakMemory();
            ProjectIO::Project project = ProjectIO::CreateProject(folder, "stack");
            ConversionDriver driver;
            driver.SetInput(OpenTIFF(work.stack.string()));
            driver.SetOutput(project);
            if (limit != 0)
                driver.SetRAMLimit(limit);
            // As the host does under a limit: the pages of freed blocks go back to the system
            // while the conversion runs.
            std::atomic<bool> running{true};
            std::thread trimmer(
                [&]
                {
                    while (limit != 0 && running.load())
                    {
                        malloc_trim(0);
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                });
            driver.Start();
            running.store(false);
            trimmer.join();
            if (!driver.GetError().empty())
                state.SkipWithError(driver.GetError().c_str());
            const glm::ivec3 block = project.GetBlockSize();
            state.SetLabel("blocks " + std::to_string(block.x) + "x" + std::to_string(block.y) + "x" +
                           std::to_string(block.z) + ", height " + std::to_string(project.GetPyramidHeight()));
        }
        peak = std::max(peak, PeakMemoryMiB());
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(StackBytes()));
    state.counters["peak_MiB"] = peak;
    state.counters["limit_MiB"] = static_cast<double>(state.range(0));
}

void BM_RawTiffRead(benchmark::State& state)
{
    Workspace& work = Work();
    const bool allCores = state.range(0) != 0;
    for (auto _ : state)
    {
        const auto readPages = [&](int first, int step)
        {
            TIFF* tif = TIFFOpen(work.stack.c_str(), "rm");
            std::vector<uint8_t> plane(PlaneBytes);
            const int strips = static_cast<int>(TIFFNumberOfStrips(tif));
            for (int z = first; z < Depth(); z += step)
            {
                TIFFSetDirectory(tif, static_cast<tdir_t>(z));
                for (int s = 0; s < strips; ++s)
                    TIFFReadEncodedStrip(tif, static_cast<uint32_t>(s), plane.data() + uint64_t(s) * 64 * Width * 2,
                                         -1);
                benchmark::DoNotOptimize(plane.data());
            }
            TIFFClose(tif);
        };
        if (allCores)
            OnAllCores(static_cast<int>(Cores()), [&](int i) { readPages(i, static_cast<int>(Cores())); });
        else
            readPages(0, 1);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(StackBytes()));
    state.SetLabel(allCores ? "libtiff, every page, all cores" : "libtiff, every page, one thread");
}

// LZ4 (level 0: the project's compressor) or LZ4-HC of the anchor bytes in 4 MiB blocks on
// every core.
void BM_Lz4AllCores(benchmark::State& state)
{
    const std::vector<uint16_t>& voxels = AnchorVoxels();
    const bool hc = state.range(0) != 0;
    constexpr int Chunk = 4 << 20;
    const int chunks = static_cast<int>(voxels.size() * 2 / Chunk);
    std::atomic<uint64_t> packed{0};
    for (auto _ : state)
    {
        packed = 0;
        OnAllCores(chunks,
                   [&](int i)
                   {
                       std::vector<char> out(static_cast<size_t>(LZ4_compressBound(Chunk)));
                       const char* in = reinterpret_cast<const char*>(voxels.data()) + uint64_t(i) * Chunk;
                       const int n = hc ? LZ4_compress_HC(in, out.data(), Chunk, static_cast<int>(out.size()),
                                                          LZ4HC_CLEVEL_DEFAULT)
                                        : LZ4_compress_default(in, out.data(), Chunk, static_cast<int>(out.size()));
                       packed += static_cast<uint64_t>(n);
                   });
    }
    state.SetBytesProcessed(state.iterations() * int64_t(chunks) * Chunk);
    state.counters["ratio"] = packed.load() > 0 ? double(chunks) * Chunk / double(packed.load()) : 0.0;
    state.SetLabel(hc ? "LZ4-HC, all cores" : "LZ4, all cores");
}

// DownSample2X of doubled blocks of 512 x 512 x 32 voxels (8 MiB in, 1 MiB out) on every core.
void BM_HalvingAllCores(benchmark::State& state)
{
    const std::vector<uint16_t>& voxels = AnchorVoxels();
    const glm::ivec3 size(512, 512, 32);
    const uint64_t bytes = uint64_t(size.x) * size.y * size.z * 2;
    const int rasters = static_cast<int>(voxels.size() * 2 / bytes);
    for (auto _ : state)
    {
        OnAllCores(rasters,
                   [&](int i)
                   {
                       Raster doubled = Raster::ConstructEmpty(Raster::R16, size);
                       std::memcpy(doubled.GetData(), reinterpret_cast<const uint8_t*>(voxels.data()) + i * bytes,
                                   bytes);
                       const Raster half = doubled.DownSample2X();
                       benchmark::DoNotOptimize(half.GetData());
                   });
    }
    state.SetBytesProcessed(state.iterations() * int64_t(rasters) * int64_t(bytes));
    state.SetLabel("DownSample2X (with the copy into the raster), all cores");
}

void BM_WriteFile(benchmark::State& state)
{
    const std::vector<uint16_t>& voxels = AnchorVoxels();
    const fs::path path = Work().root / "written.bin";
    for (auto _ : state)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(voxels.data(), 2, voxels.size(), file);
        std::fflush(file);
        fsync(fileno(file));
        std::fclose(file);
    }
    fs::remove(path);
    state.SetBytesProcessed(state.iterations() * int64_t(voxels.size() * 2));
    state.SetLabel("fwrite + fsync, one thread");
}

} // namespace

BENCHMARK(BM_ConvertStack)->Arg(0)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RawTiffRead)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Lz4AllCores)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HalvingAllCores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_WriteFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Before any thread starts: the same allocator set-up as the host under --ram-limit.
    mallopt(M_ARENA_MAX, 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
