#pragma once
// Anchor scripts: a benchmark runs a Python program that times a peer library on the same
// data and prints "name value" pairs; the pairs become counters of one benchmark pass.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace Bench
{

// Runs the command once per pass and reports every "name value" pair it printed as a counter.
inline void ReportAnchorFigures(benchmark::State& state, const std::string& command)
{
    std::map<std::string, double> figures;
    for (auto _ : state)
    {
        if (FILE* pipe = popen(command.c_str(), "r"))
        {
            char name[64];
            double value = 0.0;
            while (std::fscanf(pipe, "%63s %lf", name, &value) == 2)
                figures[name] = value;
            pclose(pipe);
        }
    }
    for (const auto& [name, value] : figures)
        state.counters[name] = value;
}

} // namespace Bench
