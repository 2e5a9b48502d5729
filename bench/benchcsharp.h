#pragma once
// The C# exports as a front end calls them, for the benchmarks that time an export beside the
// engine's own call: exports found by name in the loaded library, a string hook of the front
// end's kind, and two passes timed alternately in every iteration.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <string>

namespace Bench
{

// The export's address in liblumivox.so (null when it has none).
inline void* Export(const char* name)
{
    static void* library = dlopen("liblumivox.so.0", RTLD_NOW | RTLD_GLOBAL);
    return library ? dlsym(library, name) : nullptr;
}

// Registers a string hook that makes a string of its own from the bytes, as a front end does.
inline void RegisterStringHook()
{
    using Hook = char* (*)(const char*);
    static Hook hook = [](const char* text) -> char* {
        thread_local std::string frontEndString;
        frontEndString.assign(text);
        return frontEndString.data();
    };
    reinterpret_cast<void (*)(Hook)>(Export("SWIGRegisterStringCallback_libLumivox"))(hook);
}

// Times the export's pass and the anchor's pass back to back in every iteration, so that both
// see the same machine, the one going first swapped at each iteration (a pass that always came
// second would always find the caches the first one left). between runs after both passes,
// untimed (to empty what the passes filled). Reports each per item, "time_ratio" (the export's
// time over the anchor's) and "speed_ratio" (its inverse: the anchor's time over the export's,
// at least 0.95 when the export adds at most about 5 %).
template <typename ExportPass, typename AnchorPass, typename Between>
void TimePair(benchmark::State& state, double itemsPerPass, ExportPass exportPass, AnchorPass anchorPass,
              Between between)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration exportTime{}, anchorTime{};
    const auto timed = [](auto& pass, Clock::duration& total) {
        const auto start = Clock::now();
        pass();
        total += Clock::now() - start;
    };
    bool exportFirst = true;
    for (auto _ : state) {
        if (exportFirst) {
            timed(exportPass, exportTime);
            timed(anchorPass, anchorTime);
        } else {
            timed(anchorPass, anchorTime);
            timed(exportPass, exportTime);
        }
        exportFirst = !exportFirst;
        between();
    }
    const double items = double(state.iterations()) * itemsPerPass;
    state.counters["export_ns"] = std::chrono::duration<double, std::nano>(exportTime).count() / items;
    state.counters["anchor_ns"] = std::chrono::duration<double, std::nano>(anchorTime).count() / items;
    state.counters["time_ratio"] = double(exportTime.count()) / double(anchorTime.count());
    state.counters["speed_ratio"] = double(anchorTime.count()) / double(exportTime.count());
}

template <typename ExportPass, typename AnchorPass>
void TimePair(benchmark::State& state, double itemsPerPass, ExportPass exportPass, AnchorPass anchorPass)
{
    TimePair(state, itemsPerPass, exportPass, anchorPass, [] {});
}

} // namespace Bench
