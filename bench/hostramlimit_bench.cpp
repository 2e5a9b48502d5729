// The example host's conversion under `--ram-limit` 128, 256 and 512 MiB: the peak resident
// memory of the host's process (its ru_maxrss, read with wait4) against the limit, for a
// generated 16-bit TIFF stack of 4096 x 4096 planes (32 MiB each, so that a limit of 128 MiB
// holds only a few; 768 MiB by default, more than the largest limit; LUMIVOX_BENCH_STACK_MIB
// chooses another size in MiB).
//
// Anchor, measured in the same run: the same host printing its help, which loads every library
// and converts nothing; "over_limit_MiB" less "at_rest_MiB" is what the conversion holds
// beyond its budget.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "benchstack.h"

extern char** environ;

namespace
{

namespace fs = std::filesystem;

constexpr int Width = 4096;
constexpr int Height = 4096;

fs::path WorkFolder()
{
    return fs::temp_directory_path() / ("lumivox-hostramlimit-bench-" + std::to_string(getpid()));
}

int Depth()
{
    const char* text = std::getenv("LUMIVOX_BENCH_STACK_MIB");
    const long mib = text != nullptr ? std::strtol(text, nullptr, 10) : 768;
    return static_cast<int>(std::max<long>(1, mib / 32));
}

// The stack, written once for every run.
const fs::path& Stack()
{
    static const fs::path path = []
    {
        const fs::path file = WorkFolder() / "stack.tif";
        fs::create_directories(file.parent_path());
        LvBench::WriteStack(file, Width, Height, Depth());
        return file;
    }();
    return path;
}

// Runs the host with the arguments, its output to /dev/null; its peak resident memory in MiB,
// negative when it did not end with status 0.
double PeakOfHost(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), LUMIVOX_HOST);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1.0;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_HostConversionPeak(benchmark::State& state)
{
    const long limit = long(state.range(0));
    const fs::path& stack = Stack();
    const double atRest = PeakOfHost({"--help"});
    double peak = 0.0;
    for (auto _ : state)
    {
        const fs::path out = WorkFolder() / ("out-" + std::to_string(limit));
        peak = PeakOfHost({"--convert", stack.string(), "--out", out.string(), "--ram-limit", std::to_string(limit)});
        fs::remove_all(out);
        if (peak < 0.0 || atRest < 0.0)
            state.SkipWithError("the host failed");
    }
    state.counters["limit_MiB"] = double(limit);
    state.counters["peak_MiB"] = peak;
    state.counters["over_limit_MiB"] = peak - double(limit);
    state.counters["at_rest_MiB"] = atRest;
    state.counters["stack_MiB"] = double(fs::file_size(stack)) / (1024.0 * 1024.0);
}

} // namespace

BENCHMARK(BM_HostConversionPeak)->Arg(128)->Arg(256)->Arg(512)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(WorkFolder(), ignored);
    return 0;
}
