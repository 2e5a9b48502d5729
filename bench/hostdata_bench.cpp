// A table and a structure opened through the example host, the whole path a user takes: the
// host started with `--plot` on a 400,000-row, 8-column CSV table (import into the project,
// the window opening the project, the plot built and drawn) and with `--structure` on a
// 200,000-atom PDB file (read, cached, loaded into the opened project, shown), each less the
// same run on a tiny file (2 rows, 1 residue), which leaves the engine's start-up out. Beside
// each, in the same iteration, its anchor reading the same file in one Python process
// (bench/hostdata_anchor.py): pandas.read_csv, gemmi.read_structure. Goals: the table at most
// 3 times pandas, the structure at most 2 times gemmi ("ratio").
// The host opens a window: run under an X server (xvfb-run). Files and the engine's folders
// (LUMIVOX_ROOT) live in a temporary folder of the program's own.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "benchanchor.h"
#include "benchfolder.h"

namespace
{

namespace fs = std::filesystem;

constexpr int TableRows = 400000;
constexpr int StructureAtoms = 200000;

struct Outcome
{
    double seconds = 0.0;
    bool ok = false;
    std::string output;
};

// Runs the shell command to its end; its wall time, whether it exited with 0, and what it
// printed (both streams).
Outcome Run(const std::string& command)
{
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    char buffer[4096];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        outcome.output.append(buffer, read);
    outcome.ok = pclose(pipe) == 0;
    outcome.seconds = Bench::Seconds(std::chrono::steady_clock::now() - start);
    return outcome;
}

// The "seconds S" figure an anchor printed; negative when it printed none.
double AnchorSeconds(const std::string& output)
{
    const size_t at = output.find("seconds ");
    return at == std::string::npos ? -1.0 : std::stod(output.substr(at + 8));
}

std::string Quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

std::string Anchor(const std::string& arguments)
{
    return std::string("/usr/bin/python3 ") + LUMIVOX_BENCH_DIR + "/hostdata_anchor.py " + arguments;
}

struct Fixture
{
    Bench::TempFolder folder{"lumivox-hostdata-bench-", true};
    std::string error;

    // The converted synthetic project, and the fresh copy of it each run opens: a run keeps
    // what it showed in its project (the table, the structure's entry), which the next run
    // would otherwise open too.
    fs::path Pristine() const { return folder.path / "job"; }
    fs::path Project() const { return folder.path / "run" / "synthetic" / "synthetic.lvg"; }

    Fixture()
    {
        const Outcome conversion = Run(std::string(LUMIVOX_HOST) + " --convert --size 96x96x48 --out " + Quoted(Pristine()));
        if (!conversion.ok || !fs::exists(Pristine() / "synthetic" / "synthetic.lvg"))
        {
            error = "the synthetic project was not converted: " + conversion.output;
            return;
        }
        std::ofstream(folder.path / "tiny.csv") << "area,volume,intensity,x,y,z,sphericity,depth\n"
                                                   "1.5,2.5,3.5,4.5,5.5,6.5,7.5,8.5\n"
                                                   "2.5,3.5,4.5,5.5,6.5,7.5,8.5,9.5";
        const char* const writes[] = {"table", "table.csv", "400000", "structure", "big.pdb", "200000",
                                      "structure", "tiny.pdb", "5"};
    static_assert(TableRows == 400000 && StructureAtoms == 200000, "the files' sizes above");
        for (size_t i = 0; i < std::size(writes); i += 3)
        {
            const Outcome written = Run(Anchor(std::string(writes[i]) + " " + Quoted(folder.path / writes[i + 1]) + " " +
                                               writes[i + 2]));
            if (!written.ok)
                error = std::string("the file ") + writes[i + 1] + " was not written: " + written.output;
        }
    }

    // The project copied afresh (untimed), then the host's run showing the file with the
    // option; the line expected checked in its output.
    Outcome Show(const char* option, const fs::path& file, const std::string& expected) const
    {
        fs::remove_all(folder.path / "run");
        fs::copy(Pristine(), folder.path / "run", fs::copy_options::recursive);
        Outcome outcome = Run(std::string(LUMIVOX_HOST) + " --window 320x200 --open " + Quoted(Project()) +
                              " --out " + Quoted(folder.path / "open") + " --frames 2 --no-hud " + option + " " + Quoted(file));
        outcome.ok = outcome.ok && outcome.output.find(expected) != std::string::npos;
        return outcome;
    }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

// One row: the host on the big file, on the tiny one, and the anchor, every iteration.
void EndToEnd(benchmark::State& state, const char* option, const char* big, const char* tiny, const std::string& bigLine,
              const std::string& tinyLine, const char* anchorCommand, const char* anchorName)
{
    Fixture& f = GetFixture();
    if (!f.error.empty())
    {
        state.SkipWithError(f.error.c_str());
        return;
    }
    double engine = 0.0, anchor = 0.0;
    for (auto _ : state)
    {
        const Outcome shown = f.Show(option, f.folder.path / big, bigLine);
        const Outcome started = f.Show(option, f.folder.path / tiny, tinyLine);
        const Outcome peer = Run(Anchor(std::string(anchorCommand) + " " + Quoted(f.folder.path / big)));
        const double peerSeconds = AnchorSeconds(peer.output);
        if (!shown.ok || !started.ok || !peer.ok || peerSeconds < 0.0)
        {
            state.SkipWithError(("a run failed:\n" + shown.output + started.output + peer.output).c_str());
            return;
        }
        state.SetIterationTime(shown.seconds - started.seconds);
        engine += shown.seconds - started.seconds;
        anchor += peerSeconds;
    }
    Bench::ReportRatio(state, "host", engine, anchorName, anchor);
}

void BM_PlotEndToEnd(benchmark::State& state)
{
    EndToEnd(state, "--plot", "table.csv", "tiny.csv", "table.csv: 400000 rows, 8 columns",
             "tiny.csv: 2 rows, 8 columns", "read-table", "pandas");
}
BENCHMARK(BM_PlotEndToEnd)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

void BM_StructureEndToEnd(benchmark::State& state)
{
    EndToEnd(state, "--structure", "big.pdb", "tiny.pdb", "BIG: 40 chains, 40000 residues, 200000 atoms",
             "TINY: 1 chains, 1 residues, 5 atoms", "read-structure", "gemmi");
}
BENCHMARK(BM_StructureEndToEnd)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
