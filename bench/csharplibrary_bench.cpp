// Reloading a 2,000-entry project library the way the C# front end does, through
// `CSharp_VolumeLibrary_ReloadLibrary` (by its dlsym pointer), beside the library's own
// `ReloadLibrary` on a second object over the same file. Both reloads run in every iteration, in
// alternating order; the ratio counter is the export's reloads per second over the anchor's.
// Every known folder is redirected below a private temporary root (LUMIVOX_ROOT).

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <string>

#include "benchfolder.h"
#include "datalibraries/volumelibrary.h"

#include "benchcsharp.h"

namespace {

using Bench::Export;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 2000;

// The library file with its entries, written once for the program.
void WriteLibrary()
{
    static const bool written = []
    {
        VolumeLibrary library;
        library.ReloadLibrary();
        for (int i = 0; i < kEntries; ++i) {
            VolumeLibrary::LibraryEntry entry;
            entry.name = "Project " + std::to_string(i);
            entry.path = "/data/projects/project" + std::to_string(i) + ".lvg";
            entry.displayPath = "Folder " + std::to_string(i % 20);
            entry.voxelSize = "0.5 0.5 1.0";
            entry.notes = "benchmark entry";
            library.PutEntry(entry, "hash" + std::to_string(i), false);
        }
        library.SaveLibrary();
        return true;
    }();
    (void)written;
}

void BM_ReloadLibraryThroughTheExport(benchmark::State& state)
{
    static Bench::TempFolder root("lumivox-cslibrary-", true);
    WriteLibrary();
    auto reload = reinterpret_cast<void (*)(void*)>(Export("CSharp_VolumeLibrary_ReloadLibrary"));
    if (!reload) {
        state.SkipWithError("the library does not export the reload");
        return;
    }
    VolumeLibrary throughExport;
    VolumeLibrary direct;

    Clock::duration exportTime{}, anchorTime{};
    bool exportFirst = true;
    for (auto _ : state) {
        // The order swaps every iteration, so neither pass always follows the other's save.
        for (int pass = 0; pass < 2; ++pass) {
            const bool viaExport = (pass == 0) == exportFirst;
            const auto start = Clock::now();
            if (viaExport)
                reload(&throughExport);
            else
                direct.ReloadLibrary();
            (viaExport ? exportTime : anchorTime) += Clock::now() - start;
        }
        exportFirst = !exportFirst;
    }
    if (throughExport.GetLibraryEntries().size() != direct.GetLibraryEntries().size() ||
        direct.GetLibraryEntries().size() < size_t(kEntries)) {
        state.SkipWithError("the two reloads did not read the whole library");
        return;
    }
    const double reloads = double(state.iterations());
    const double exportRate = reloads / Bench::Seconds(exportTime);
    const double anchorRate = reloads / Bench::Seconds(anchorTime);
    state.counters["export_reloads_per_s"] = exportRate;
    state.counters["anchor_reloads_per_s"] = anchorRate;
    state.counters["ratio"] = exportRate / anchorRate;
}
BENCHMARK(BM_ReloadLibraryThroughTheExport)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
