// What the C# exports add to a call: reading a list element through `CSharp_IntList_getitem`
// (by its dlsym pointer, as the front end calls it) beside a non-inlined read of a
// std::vector, and a text result through the string hook beside copying the std::string.
// "time_ratio" is the export's time over its anchor's, measured alternately in the same run.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "benchcsharp.h"

namespace {

using Bench::Export;


__attribute__((noinline)) int ReadElement(const std::vector<int>* list, int index)
{
    return (*list)[index];
}

constexpr int kElements = 4096;
constexpr int kTextReads = 4096;


void BM_IntListGetItem(benchmark::State& state)
{
    auto makeList = reinterpret_cast<void* (*)()>(Export("CSharp_new_IntList__SWIG_0"));
    auto getItem = reinterpret_cast<int (*)(void*, int)>(Export("CSharp_IntList_getitem"));
    auto deleteList = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_IntList"));
    void* list = makeList();
    static_cast<std::vector<int>*>(list)->resize(kElements, 1);
    std::vector<int> anchor(kElements, 1);
    long sum = 0;
    Bench::TimePair(
        state, kElements,
        [&] {
            for (int i = 0; i < kElements; ++i)
                sum += getItem(list, i);
        },
        [&] {
            for (int i = 0; i < kElements; ++i)
                sum += ReadElement(&anchor, i);
        });
    benchmark::DoNotOptimize(sum);
    deleteList(list);
}
BENCHMARK(BM_IntListGetItem);

void BM_TextResult(benchmark::State& state)
{
    Bench::RegisterStringHook();
    auto makeList = reinterpret_cast<void* (*)()>(Export("CSharp_new_StringList__SWIG_0"));
    auto getItem = reinterpret_cast<char* (*)(void*, int)>(Export("CSharp_StringList_getitem"));
    auto deleteList = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_StringList"));
    void* list = makeList();
    const std::string text(48, 'x');
    static_cast<std::vector<std::string>*>(list)->push_back(text);
    std::string copy;
    Bench::TimePair(
        state, kTextReads,
        [&] {
            for (int i = 0; i < kTextReads; ++i)
                benchmark::DoNotOptimize(getItem(list, 0));
        },
        [&] {
            for (int i = 0; i < kTextReads; ++i) {
                copy.assign(text.data(), text.size());
                benchmark::DoNotOptimize(copy.data());
            }
        });
    deleteList(list);
}
BENCHMARK(BM_TextResult);

} // namespace

BENCHMARK_MAIN();
