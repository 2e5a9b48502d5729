// Round trip of empty tasks through the task manager: queued on the main thread, run on a
// worker, completed on the main thread by Update. The anchor runs the same work and
// completion functions inline, with no hand-off: the floor the pool's overhead adds to.

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "taskmanager/taskmanager.h"

namespace
{

constexpr int TASKS = 100000;

void BM_TaskRoundTrip(benchmark::State& state)
{
    TaskManager manager;
    manager.SetWorkerCount(unsigned(state.range(0)));
    int completed = 0;
    for (auto _ : state)
    {
        completed = 0;
        for (int i = 0; i < TASKS; ++i)
            manager.AddTask(std::make_unique<TaskManager::Task>([&completed](TaskManager::CompletionFunction& done)
                                                                { done = [&completed] { ++completed; }; }));
        while (completed < TASKS)
            manager.Update();
    }
    state.SetItemsProcessed(state.iterations() * TASKS);
    state.SetLabel(std::to_string(state.range(0)) + " workers");
}

void BM_InlineAnchor(benchmark::State& state)
{
    int completed = 0;
    for (auto _ : state)
    {
        completed = 0;
        for (int i = 0; i < TASKS; ++i)
        {
            auto task = std::make_unique<TaskManager::Task>([&completed](TaskManager::CompletionFunction& done)
                                                            { done = [&completed] { ++completed; }; });
            task->m_work(task->m_completion);
            task->m_completion();
        }
        benchmark::DoNotOptimize(completed);
    }
    state.SetItemsProcessed(state.iterations() * TASKS);
    state.SetLabel("anchor: inline, no hand-off");
}

} // namespace

BENCHMARK(BM_InlineAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskRoundTrip)
    ->Arg(1)
    ->Arg(TaskManager::DefaultWorkerCount(std::thread::hardware_concurrency()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
