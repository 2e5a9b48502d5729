// Round trip of one empty frame through the execution driver in asynchronous mode: the host
// requests a frame, the worker runs it, the host's Wait returns. The engine runs without a
// window (the display is hidden), so a frame is only the driver's hand-over. The anchor is a
// bare request/idle ping-pong between two threads over one mutex and two condition
// variables: the floor that the driver's hand-over adds to.

#include <benchmark/benchmark.h>

#include "benchfolder.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "executiondriver/executiondriver.h"
#include "sbframework/sbfilesystem/filesystem.h"

namespace
{

// Keeps the engine's settings and files out of the user's folders for the run; the resource
// archive beside the engine library goes where the redirected engine looks for it.
void UsePrivateRoot()
{
    static const std::filesystem::path archive = SB::FileSystem::GetInstallationPath() / "data.sb";
    static const Bench::TempFolder root("lumivox-bench-", true);
    static const bool copied = []()
    {
        std::error_code error;
        std::filesystem::create_directories(SB::FileSystem::GetInstallationPath(), error);
        std::filesystem::copy_file(archive, SB::FileSystem::GetInstallationPath() / "data.sb", error);
        return !error;
    }();
    (void)copied;
    setenv("LUMIVOX_ROOT", root.path.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

void BM_DriverEmptyFrameRoundTrip(benchmark::State& state)
{
    UsePrivateRoot();
    ExecutionDriver driver;
    driver.RunAsync(false, false, false);
    for (auto _ : state)
    {
        driver.RequestUpdate();
        driver.Wait();
    }
    driver.Terminate();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("frames: RequestUpdate + Wait");
}

void BM_PingPongAnchor(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable requestCondition;
    std::condition_variable idleCondition;
    bool requested = false;
    bool busy = false;
    bool stop = false;
    std::thread worker(
        [&]()
        {
            std::unique_lock<std::mutex> lock(mutex);
            for (;;)
            {
                requestCondition.wait(lock, [&]() { return requested || stop; });
                if (stop)
                    return;
                requested = false;
                busy = true;
                lock.unlock();
                lock.lock();
                busy = false;
                idleCondition.notify_all();
            }
        });
    for (auto _ : state)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            requested = true;
        }
        requestCondition.notify_all();
        std::unique_lock<std::mutex> lock(mutex);
        idleCondition.wait(lock, [&]() { return !requested && !busy; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    requestCondition.notify_all();
    worker.join();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("anchor: bare condition-variable ping-pong");
}

} // namespace

BENCHMARK(BM_PingPongAnchor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DriverEmptyFrameRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
