#pragma once
// The process-wide profiler: the state of every worker thread, the named thread pools, the
// memory budget's limit and bytes in use, and the diagnostic window (Alt+P) that shows them
// with frame statistics, memory graphs and the in-memory log. Task pools and the memory
// budget report here whether or not the window is open.
//
// The window is a GLFW window of its own with its own OpenGL context, drawn with Dear ImGui.
// GLFW is not thread-safe, so the engine thread makes it (Open), draws one frame of it per
// engine frame (UpdateWindow, after the engine's own drawing; the engine's event polling
// feeds it) and destroys it (Close, or its close button seen by UpdateWindow). The engine's
// context is current again when each of these returns. Its layout is kept in "imgui.ini" in
// LocalAppData, written over a default layout so that saved positions win.
//
// Thread safety: the figures (thread states, pools, memory) and DumpLog may be used from any
// thread at any time. Open, Close, UpdateWindow and IsWindowOpen are for the engine thread
// (the one that owns the GLFW windows).

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct GLFWwindow;

namespace SB
{
class FileHandle;
}

class Profiler
{
public:
    enum ThreadState : uint8_t
    {
        THREAD_WAITING = 0,
        THREAD_WORKING = 1,
        THREAD_THROTTLED = 2,
    };

    struct ThreadPool
    {
        std::string name;
        std::vector<uint32_t> threadIds;
    };

    // The memory graphs: six series of HISTORY values sampled every SAMPLE_SECONDS of the
    // window's clock, at most one sample per drawn frame, the oldest overwritten.
    struct GraphHistory
    {
        static constexpr int HISTORY = 400;
        static constexpr double SAMPLE_SECONDS = 0.1;
        enum Series
        {
            FPS = 0,
            FREE_VRAM_MB,
            FREE_PHYSICAL_MB,
            MEMORY_LIMIT_MB,
            PROCESS_MB,
            RESERVED_MB,
            SERIES_COUNT
        };
        std::array<std::array<float, HISTORY>, SERIES_COUNT> values{};
        int writeIndex = 0;
        // 0: not yet started.
        double nextSample = 0.0;

        // Takes a sample of values when time has passed the next sample time; returns
        // whether it did.
        bool Sample(double time, const std::array<float, SERIES_COUNT>& current);
    };

    // The process-wide profiler, created on first use; safe from any thread.
    static Profiler& Instance();

    // Records the state of a thread, adding the thread when its id is new.
    void SetThreadState(uint32_t threadId, uint8_t state);
    // Records a named pool, replacing an earlier list of that name; each listed thread
    // starts in THREAD_WAITING (threads only in the old list keep their states).
    void RegisterThreadPool(const std::string& name, const std::vector<uint32_t>& threadIds);
    void SetReservedMemory(uint64_t bytes) { m_reservedMemory.store(bytes, std::memory_order_relaxed); }
    void SetMemoryLimit(uint64_t bytes) { m_memoryLimit.store(bytes, std::memory_order_relaxed); }

    uint64_t GetReservedMemory() const { return m_reservedMemory.load(std::memory_order_relaxed); }
    uint64_t GetMemoryLimit() const { return m_memoryLimit.load(std::memory_order_relaxed); }
    // The state last recorded for the thread, or THREAD_WAITING for an unknown thread.
    uint8_t GetThreadState(uint32_t threadId) const;
    std::map<uint32_t, uint8_t> GetThreadStates() const;
    // The pools in name order.
    std::vector<ThreadPool> GetThreadPools() const;

    // A small number that identifies the calling thread in the tables above.
    static uint32_t CurrentThreadId();

    // The state's word in the window: "Waiting", "Working" or "Throttled".
    static const char* ThreadStateName(uint8_t state);
    // For a pool of count threads drawn cols = floor(sqrt(count)) to a row: whether the
    // button of thread i ends its row.
    static bool EndsButtonRow(int i, int count);

    // Writes the log text, scrambled with the program's fixed key, at the start of the file;
    // an empty log writes nothing. The crash path calls it: it never waits long on the log.
    void DumpLog(SB::FileHandle file);
    // The key DumpLog scrambles with (64 printable characters), for tools that read crash logs.
    static const char* GetLogKey();

    // Closes an open window, then opens a new one ("Lumivox profiler", 1800 by 950).
    // Nothing without a display. Engine thread.
    void Open();
    // Closes the window (nothing when none is open). Engine thread.
    void Close();
    // Draws one frame of the open window, or closes it when its close button was pressed.
    // Engine thread, once per frame.
    void UpdateWindow();
    bool IsWindowOpen() const { return m_window != nullptr; }
    GLFWwindow* GetWindow() const { return m_window; }
    const GraphHistory& GetGraphHistory() const { return m_graphs; }

private:
    Profiler() = default;
    void DrawStats();

    mutable std::mutex m_mutex;
    std::map<uint32_t, uint8_t> m_threadStates;
    std::map<std::string, std::vector<uint32_t>> m_threadPools;
    std::atomic<uint64_t> m_reservedMemory{0};
    std::atomic<uint64_t> m_memoryLimit{0};
    GLFWwindow* m_window = nullptr;
    GraphHistory m_graphs;
};
