// Mask statistics over a 512 x 512 x 256 16-bit project (blocks of 128 x 128 x 64, no mask:
// every voxel goes to id 0) beside two anchors: reading the same blocks with a visitor that
// does nothing, and a plain loop (sum, minimum, maximum) over the same voxels held in memory.
// The statistics should reach at least half the plain loop's voxel rate. Slice export of a
// 256 x 256 x 64 project (mask and image TIFF per slice) beside libtiff writing the same
// rasters, which it should reach at 0.7 of.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include <tiffio.h>

#include "benchproject.h"
#include "foundation/maskoctreerasterextractor/maskoctreerasterextractor.h"
#include "foundation/maskstatscalculator/maskstatscalculator.h"
#include "foundation/voxels/blockaccess.h"

namespace
{

Raster MakeBlock(glm::ivec3 size, uint32_t seed)
{
    Raster raster = Raster::ConstructEmpty(Raster::R16, size);
    auto* v = reinterpret_cast<uint16_t*>(raster.GetData());
    const size_t n = raster.GetDataSize() / 2;
    for (size_t i = 0; i < n; ++i)
        v[i] = uint16_t((i * 7 + seed * 131) & 0xFFF);
    return raster;
}

// 4 x 4 x 4 blocks at the finest of three levels.
const glm::ivec3 kBlock(128, 128, 64);
const int kNodes = 1 + 8 + 64;

BenchProject& StatsProject()
{
    static BenchProject project("/tmp/lumivox-maskstats-XXXXXX", kBlock, 2, kNodes,
                                [](uint32_t seed) { return MakeBlock(kBlock, seed); });
    return project;
}

void BM_Calculate(benchmark::State& state)
{
    ProjectIO::Project project = ProjectIO::OpenProject(StatsProject().folder);
    MaskStatsCalculator calculator;
    for (auto _ : state)
    {
        calculator.SetProject(project);
        if (!calculator.Calculate("", true))
            state.SkipWithError("the calculation did not cover the volume");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 512 * 512 * 256);
}
BENCHMARK(BM_Calculate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBlocksNoOp(benchmark::State& state)
{
    ProjectIO::Project project = ProjectIO::OpenProject(StatsProject().folder);
    for (auto _ : state)
        ReadBoxFromBlocks(project, 0, 2, glm::vec3(0.0f), glm::vec3(512, 512, 256), true,
                          [](::Block&, Raster& piece, glm::vec3&, glm::vec3&, glm::vec3&)
                          {
                              benchmark::DoNotOptimize(piece.GetData());
                              return true;
                          });
    state.SetItemsProcessed(int64_t(state.iterations()) * 512 * 512 * 256);
}
BENCHMARK(BM_ReadBlocksNoOp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainLoopInMemory(benchmark::State& state)
{
    const Raster volume = MakeBlock(glm::ivec3(512, 512, 256), 1);
    const auto* v = reinterpret_cast<const uint16_t*>(volume.GetData());
    const size_t n = volume.GetDataSize() / 2;
    for (auto _ : state)
    {
        double sum = 0.0, low = 65535.0, high = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double x = v[i];
            sum += x;
            low = std::min(low, x);
            high = std::max(high, x);
        }
        benchmark::DoNotOptimize(sum + low + high);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_PlainLoopInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

const glm::ivec3 kSliceBlock(128, 128, 32);

BenchProject& SliceProject()
{
    static BenchProject project("/tmp/lumivox-slices-XXXXXX", kSliceBlock, 1, 1 + 8,
                                [](uint32_t seed) { return MakeBlock(kSliceBlock, seed); });
    return project;
}

void BM_ExportTiffSlices(benchmark::State& state)
{
    MaskOctreeRasterExtractor extractor(nullptr);
    extractor.SetProject(ProjectIO::OpenProject(SliceProject().folder));
    const std::filesystem::path out = SliceProject().root / "export";
    for (auto _ : state)
        if (!extractor.ExportTiffFile(out.string()))
            state.SkipWithError("the export failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * 64);
}
BENCHMARK(BM_ExportTiffSlices)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same 2 x 64 slices of 256 x 256 16-bit voxels written by libtiff alone.
void BM_LibtiffSlices(benchmark::State& state)
{
    const std::filesystem::path out = SliceProject().root / "libtiff";
    std::filesystem::create_directories(out);
    std::vector<uint16_t> row(256);
    for (auto _ : state)
        for (int k = 0; k < 2 * 64; ++k)
        {
            TIFF* tiff = TIFFOpen((out / ("slice" + std::to_string(k) + ".tiff")).c_str(), "w");
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 256);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 256);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            for (uint32_t y = 0; y < 256; ++y)
            {
                std::fill(row.begin(), row.end(), uint16_t(y + k));
                TIFFWriteScanline(tiff, row.data(), y, 0);
            }
            TIFFClose(tiff);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * 64);
}
BENCHMARK(BM_LibtiffSlices)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
