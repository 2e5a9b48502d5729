#pragma once
// The process-wide rendering statistics and the engine's monotonic clocks.
//
// SB::FrameStats counts the draw calls and primitives of the frame being drawn; the
// application closes each frame with its duration (EndFrame), which publishes the frame's
// counts and, about once a second, the frames per second. The profiler window shows them.
//
// Thread safety: the counters are written by the engine thread only (draws and EndFrame);
// the getters may be called from any thread and see whole values.
// The clocks are safe on any thread.

#include <atomic>
#include <cstdint>

namespace SB
{

class FrameStats
{
public:
    // The one record, zero at process start.
    static FrameStats& GetInstance();

    // One draw call more in the current frame.
    void AddDrawCall();
    // `count` primitives (triangles, lines or points) more in the current frame.
    void AddTriangles(int32_t count);
    // Closes the frame that took `elapsedSeconds`: its counts become the last frame's, and
    // once more than one second has accumulated the frames per second of that window are
    // published and a new window starts.
    void EndFrame(float elapsedSeconds);

    // Frames per second of the last completed window; 0 until the first window completes.
    float GetFPS() const { return m_framesPerSecond.load(std::memory_order_relaxed); }
    // Draw calls and primitives of the last completed frame.
    int32_t GetDrawCalls() const { return m_lastDrawCalls.load(std::memory_order_relaxed); }
    int32_t GetTriangles() const { return m_lastPrimitives.load(std::memory_order_relaxed); }

    // A record of its own, zero; the engine uses GetInstance (tests measure fresh ones).
    constexpr FrameStats() = default;
    FrameStats(const FrameStats&) = delete;
    FrameStats& operator=(const FrameStats&) = delete;

private:
    // Single writer: relaxed loads and stores (no read-modify-write) keep draws cheap while
    // readers on other threads still see whole values.
    int32_t m_frames = 0;
    float m_seconds = 0.0f;
    std::atomic<float> m_framesPerSecond{0.0f};
    std::atomic<int32_t> m_drawCalls{0};
    std::atomic<int32_t> m_primitives{0};
    std::atomic<int32_t> m_lastDrawCalls{0};
    std::atomic<int32_t> m_lastPrimitives{0};
};

} // namespace SB

// Monotonic time since an arbitrary origin (system start); only differences are meaningful.
// Exact for any uptime: the conversion never overflows.
uint64_t GetTimeMicroseconds();
uint64_t GetTimeMilliseconds();
