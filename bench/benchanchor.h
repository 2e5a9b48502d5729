#pragma once
// Anchor scripts: a benchmark runs a Python program that times a peer library on the same
// data and prints "name value" pairs; the pairs become counters of one benchmark pass.
// Anchors timed in the same iteration: the ratio of the two times and each per iteration.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace Bench
{

// Runs the command once and returns every "name value" pair it printed.
inline std::map<std::string, double> AnchorFigures(const std::string& command)
{
    std::map<std::string, double> figures;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char name[64];
        double value = 0.0;
        while (std::fscanf(pipe, "%63s %lf", name, &value) == 2)
            figures[name] = value;
        pclose(pipe);
    }
    return figures;
}

// Runs the command once per pass and reports every "name value" pair it printed as a counter.
inline void ReportAnchorFigures(benchmark::State& state, const std::string& command)
{
    std::map<std::string, double> figures;
    for (auto _ : state)
        for (const auto& [name, value] : AnchorFigures(command))
            figures[name] = value;
    for (const auto& [name, value] : figures)
        state.counters[name] = value;
}

// Counters "ratio" (seconds over anchorSeconds, 1 is par), "<name>_ms" and "<anchorName>_ms"
// (milliseconds per iteration) of a benchmark that timed an operation and its anchor back to
// back in every iteration.
inline void ReportRatio(benchmark::State& state, const std::string& name, double seconds,
                        const std::string& anchorName, double anchorSeconds)
{
    const double iterations = double(state.iterations());
    state.counters["ratio"] = seconds / anchorSeconds;
    state.counters[name + "_ms"] = 1000 * seconds / iterations;
    state.counters[anchorName + "_ms"] = 1000 * anchorSeconds / iterations;
}

} // namespace Bench
