// What the C# exports add to a call: reading a list element through `CSharp_IntList_getitem`
// (by its dlsym pointer, as the front end calls it) beside a non-inlined read of a
// std::vector, and a text result through the string hook beside copying the std::string.
// The ratio counters are the export's time over its anchor's, measured in the same run.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

void* Export(const char* name)
{
    static void* library = dlopen("liblumivox.so.0", RTLD_NOW | RTLD_GLOBAL);
    return library ? dlsym(library, name) : nullptr;
}

// The front end's string hook: it makes a string of its own from the bytes.
thread_local std::string frontEndString;
char* StringHook(const char* text)
{
    frontEndString.assign(text);
    return frontEndString.data();
}

void Register()
{
    using Hook = char* (*)(const char*);
    reinterpret_cast<void (*)(Hook)>(Export("SWIGRegisterStringCallback_libLumivox"))(&StringHook);
}

__attribute__((noinline)) int ReadElement(const std::vector<int>* list, int index)
{
    return (*list)[index];
}

constexpr int kElements = 4096;
constexpr int kTextReads = 4096;

using Clock = std::chrono::steady_clock;

// Times the export's pass and the anchor's pass alternately in every iteration, and reports
// both per item and their ratio.
template <typename Export, typename Anchor>
void TimePair(benchmark::State& state, int items, Export exportPass, Anchor anchorPass)
{
    Clock::duration exportTime{}, anchorTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        exportPass();
        const auto middle = Clock::now();
        anchorPass();
        anchorTime += Clock::now() - middle;
        exportTime += middle - start;
    }
    const double count = double(state.iterations()) * items;
    state.counters["export_ns"] = std::chrono::duration<double, std::nano>(exportTime).count() / count;
    state.counters["anchor_ns"] = std::chrono::duration<double, std::nano>(anchorTime).count() / count;
    state.counters["ratio"] = double(exportTime.count()) / double(anchorTime.count());
}

void BM_IntListGetItem(benchmark::State& state)
{
    auto makeList = reinterpret_cast<void* (*)()>(Export("CSharp_new_IntList__SWIG_0"));
    auto getItem = reinterpret_cast<int (*)(void*, int)>(Export("CSharp_IntList_getitem"));
    auto deleteList = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_IntList"));
    void* list = makeList();
    static_cast<std::vector<int>*>(list)->resize(kElements, 1);
    std::vector<int> anchor(kElements, 1);
    long sum = 0;
    TimePair(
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
    Register();
    auto makeList = reinterpret_cast<void* (*)()>(Export("CSharp_new_StringList__SWIG_0"));
    auto getItem = reinterpret_cast<char* (*)(void*, int)>(Export("CSharp_StringList_getitem"));
    auto deleteList = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_StringList"));
    void* list = makeList();
    const std::string text(48, 'x');
    static_cast<std::vector<std::string>*>(list)->push_back(text);
    std::string copy;
    TimePair(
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
