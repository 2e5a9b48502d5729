// Every block of a project with small blocks (32 x 32 x 16 voxels of R16, 32 KiB, four levels,
// 585 blocks) read into numpy arrays by a script through the Python module, beside the same
// blocks read through the engine's facade and copied with memcpy in C++ (the anchor). Each
// pass asks for every block with loading on, waits once, then takes every block; "warm"
// passes reuse one opened project (the blocks are in its cache after the first pass), "cold"
// passes open the project afresh, so every block is read from its file. The program embeds
// the interpreter and imports the module from the build tree.
#include "benchpython.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "benchproject.h"

namespace
{

const glm::ivec3 BlockSize(32, 32, 16);
constexpr int Height = 3;
constexpr int Nodes = 1 + 8 + 64 + 512;

Raster MakeBlock(uint32_t seed)
{
    Raster raster = Raster::ConstructEmpty(Raster::R16, BlockSize);
    auto* voxels = reinterpret_cast<uint16_t*>(raster.GetData());
    const uint64_t count = raster.GetDataSize() / 2;
    for (uint64_t i = 0; i < count; ++i)
        voxels[i] = static_cast<uint16_t>((i * 31 + seed * 977) % 65521);
    return raster;
}

BenchProject& Files()
{
    static BenchProject files("/tmp/lumivox-pythonblocks-XXXXXX", BlockSize, Height, Nodes, MakeBlock);
    return files;
}

uint64_t PassBytes()
{
    return uint64_t(Nodes) * Raster::GetPaddedDataSize(Raster::R16, BlockSize);
}

// The script's side: the same pass, written as a user writes it.
const char* const Script = R"(
import pylumivox as lv

def read_all(project):
    for p in range(project_nodes):
        project.GetBlock(0, p, True)
    project.Wait()
    total = 0
    for p in range(project_nodes):
        raster = project.GetBlock(0, p, True)
        if not raster.Valid():
            project.Wait()
            raster = project.GetBlock(0, p, True)
        total += lv.GetRasterAsNumpyArray(raster).nbytes
    return total

def open_project(folder):
    return lv.OpenProject(lv.path(folder))

def cold_pass(folder):
    project = open_project(folder)
    total = read_all(project)
    project.Close()
    return total
)";

PyObject* Namespace()
{
    static PyObject* globals = RunScriptInMain(Script, "project_nodes", Nodes);
    return globals;
}

// Calls a function of the script with one argument; the bytes it reports, or -1.
long long CallScript(const char* name, PyObject* argument) { return CallScriptFunction(Namespace(), name, argument); }

uint64_t CppPass(ProjectIO::Project& project, std::vector<uint8_t>& destination)
{
    for (int p = 0; p < Nodes; ++p)
        project.GetBlock(0, p, true);
    project.Wait();
    uint64_t total = 0;
    for (int p = 0; p < Nodes; ++p)
    {
        Raster block = project.GetBlock(0, p, true);
        if (!block.Valid())
        {
            project.Wait();
            block = project.GetBlock(0, p, true);
        }
        destination.resize(block.GetDataSize());
        std::memcpy(destination.data(), block.GetData(), block.GetDataSize());
        benchmark::ClobberMemory();
        total += block.GetDataSize();
    }
    return total;
}

void Report(benchmark::State& state, uint64_t bytes)
{
    if (bytes != PassBytes())
        state.SkipWithError("a pass did not read every block");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PassBytes()));
}

void BM_CppWarm(benchmark::State& state)
{
    ProjectIO::Project project = ProjectIO::OpenProject(Files().folder);
    std::vector<uint8_t> destination;
    uint64_t bytes = CppPass(project, destination);
    for (auto _ : state)
        bytes = CppPass(project, destination);
    project.Close();
    Report(state, bytes);
}
BENCHMARK(BM_CppWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PythonWarm(benchmark::State& state)
{
    PyObject* folder = PyUnicode_FromString(Files().folder.c_str());
    PyObject* open = PyDict_GetItemString(Namespace(), "open_project");
    PyObject* project = open ? PyObject_CallOneArg(open, folder) : nullptr;
    long long bytes = project ? CallScript("read_all", project) : -1;
    for (auto _ : state)
        bytes = CallScript("read_all", project);
    if (project)
    {
        PyObject* closed = PyObject_CallMethod(project, "Close", nullptr);
        Py_XDECREF(closed);
    }
    Py_XDECREF(project);
    Py_DECREF(folder);
    Report(state, bytes < 0 ? 0 : uint64_t(bytes));
}
BENCHMARK(BM_PythonWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CppCold(benchmark::State& state)
{
    std::vector<uint8_t> destination;
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        ProjectIO::Project project = ProjectIO::OpenProject(Files().folder);
        bytes = CppPass(project, destination);
        project.Close();
    }
    Report(state, bytes);
}
BENCHMARK(BM_CppCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PythonCold(benchmark::State& state)
{
    PyObject* folder = PyUnicode_FromString(Files().folder.c_str());
    long long bytes = 0;
    for (auto _ : state)
        bytes = CallScript("cold_pass", folder);
    Py_DECREF(folder);
    Report(state, bytes < 0 ? 0 : uint64_t(bytes));
}
BENCHMARK(BM_PythonCold)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The project is written and the module imported (with numpy) outside the timed loops.
    Files();
    StartInterpreterWithModule();
    Namespace();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
