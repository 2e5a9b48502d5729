// Raster to numpy array and numpy array to raster for a 256^3 16-bit raster (32 MiB), beside
// memcpy of the same bytes as the anchor. The program embeds the interpreter.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "embedded_python/pylumivox.h"
#include "foundation/voxels/raster.h"

namespace
{
constexpr int kEdge = 256;

// Built on the first call and then shared, so all three benchmarks work on the same 256 x 256 x
// 256 x 2 = 33,554,432 bytes.
const Raster& Source()
{
    static const Raster raster = [] {
        Raster r = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kEdge));
        // Fills bytes, not voxels, and wraps at 256: byte 37 gets 259 - 256 = 3. Writing every
        // byte also touches the memory before it is timed.
        for (uint64_t i = 0; i < r.GetDataSize(); ++i)
            r.GetData()[i] = uint8_t(i * 7);
        return r;
    }();
    return raster;
}

// Call it after the timed loop, when the iteration count is final.
void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Source().GetDataSize()));
}

void BM_Memcpy(benchmark::State& state)
{
    // The vector zeroes its memory here, so the loop does not pay for touching new pages.
    std::vector<uint8_t> destination(Source().GetDataSize());
    for (auto _ : state)
    {
        std::memcpy(destination.data(), Source().GetData(), destination.size());
        benchmark::DoNotOptimize(destination.data());
        // Makes the compiler treat the copied bytes as read, so the memcpy cannot be dropped.
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_RasterToNumpy(benchmark::State& state)
{
    for (auto _ : state)
    {
        PyObject* array = Pylumivox::GetRasterAsNumpyArray(Source());
        if (!array)
        {
            state.SkipWithError("numpy conversion failed");
            // Clears the Python error so that it does not carry over into the next benchmark's
            // calls.
            PyErr_Clear();
            break;
        }
        // Gives back the reference inside the loop; otherwise every iteration would leave an array
        // alive.
        Py_DECREF(array);
    }
    SetBytes(state);
}
BENCHMARK(BM_RasterToNumpy)->Unit(benchmark::kMillisecond);

void BM_NumpyToRaster(benchmark::State& state)
{
    // Made once outside the loop, so only the way back to a raster is timed; the reference is held
    // until the loop is done.
    PyObject* array = Pylumivox::GetRasterAsNumpyArray(Source());
    if (!array)
    {
        state.SkipWithError("numpy conversion failed");
        PyErr_Clear();
        return;
    }
    for (auto _ : state)
    {
        // The raster is destroyed at the end of each iteration, so its release is timed too.
        Raster raster = GetRasterFromNumpyArray(array);
        benchmark::DoNotOptimize(raster.GetData());
    }
    Py_DECREF(array);
    SetBytes(state);
}
BENCHMARK(BM_NumpyToRaster)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Start the interpreter and import numpy outside the timed loops.
    Py_Initialize();
    PyObject* warm = Pylumivox::GetRasterAsNumpyArray(Raster::ConstructEmpty(Raster::R8, glm::ivec3(1)));
    // The X form accepts null, which the conversion returns on failure.
    Py_XDECREF(warm);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
