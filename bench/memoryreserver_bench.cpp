// Reservations taken and returned on one shared budget by 1 and 8 threads at once (the
// budget is large, so nothing waits: this measures the bookkeeping under contention). The
// anchor does the floor of that work by hand: one shared record allocated and freed and one
// mutex taken twice per operation, on the same thread counts.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "foundation/memorymanagement/memoryreserver.h"

namespace
{

MemoryReserver& SharedBudget()
{
    static MemoryReserver reserver = []
    {
        MemoryReserver budget([] {}, [] {});
        budget.SetLimit(uint64_t(1) << 40);
        return budget;
    }();
    return reserver;
}

void BM_ReserveRelease(benchmark::State& state)
{
    MemoryReserver& reserver = SharedBudget();
    for (auto _ : state)
    {
        MemoryReservation reservation = reserver.Reserve(4096);
        benchmark::DoNotOptimize(reservation);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("reserve + release");
}

void BM_SplitAndCarve(benchmark::State& state)
{
    MemoryReserver& reserver = SharedBudget();
    for (auto _ : state)
    {
        MemoryReservation reservation = reserver.Reserve(4096);
        MemoryReservation split = reservation.SplitOff(1024);
        MemoryReservation carved = reservation.MakeAReservation(1024);
        benchmark::DoNotOptimize(carved);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("reserve, split, carve, release all");
}

void BM_MutexAndRecordAnchor(benchmark::State& state)
{
    static std::mutex mutex;
    static uint64_t inUse = 0;
    for (auto _ : state)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            inUse += 4096;
        }
        auto record = std::make_shared<uint64_t>(4096);
        benchmark::DoNotOptimize(record);
        record.reset();
        {
            std::lock_guard<std::mutex> lock(mutex);
            inUse -= 4096;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("anchor: one record, one mutex twice");
}

} // namespace

BENCHMARK(BM_MutexAndRecordAnchor)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReserveRelease)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SplitAndCarve)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
