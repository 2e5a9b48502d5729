#pragma once
// SharedFixture: a benchmark program's one fixture, a type with a `ready` flag made on first
// use and kept for the program, so that every benchmark of the program shares its set-up and
// one not ready skips them all with the reason. Used from the main thread only.

#include <benchmark/benchmark.h>

// The one Fixture of the program, made on first use; null, with the benchmark skipped and
// `why` told, while its `ready` is false.
template <class Fixture>
Fixture* SharedFixture(benchmark::State& state, const char* why)
{
    static Fixture fixture;
    if (fixture.ready)
        return &fixture;
    state.SkipWithError(why);
    return nullptr;
}
