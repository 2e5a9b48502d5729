#pragma once
// The process-wide in-memory log. Until a host installs its own log callback, every line
// the engine prints collects here, so that nothing said during start-up is lost; the
// profiler window shows it and the crash handler writes it into the crash log.
//
// The text is capped (GetCapacity bytes, 16 MiB unless changed): when an append takes it
// past the cap, whole oldest lines are dropped until it holds at most three quarters of the
// cap, so a long run keeps its latest lines without growing for ever. A single line longer
// than the cap is kept whole.
//
// Thread safety: every member may be called from any thread at any time. CopyForCrash is
// the crash path's copy: it never waits for long on the log's lock (see there).

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class ProfilerLog
{
public:
    static constexpr size_t DEFAULT_CAPACITY = size_t(16) << 20;

    // The process-wide log, created on first use and never destroyed (lines logged while
    // the process exits still land somewhere valid).
    static ProfilerLog& Instance();

    // Formats and appends the text, recording where each line ends; sets scroll-to-bottom.
    // Never fails.
    void AddLog(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void AddLogF(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // A copy of all text collected so far.
    std::string GetText() const;
    // Offsets just past each "\n" in the text, in order.
    std::vector<size_t> GetLineEnds() const;
    // Empties the text and the line ends (the window's "Clear").
    void Clear();

    // The cap in bytes; a smaller cap applies at the next append. REQUIRES: capacity > 0.
    void SetCapacity(size_t capacity);
    size_t GetCapacity() const;

    // The text for the crash log. When the calling thread itself holds the lock (it failed
    // while appending) the text is copied as it stands; otherwise the lock is awaited for
    // at most waitMilliseconds, and on time-out the text is copied without it, since the
    // process is ending either way.
    std::string CopyForCrash(int waitMilliseconds = 200) const;

    // Takes and clears the scroll-to-bottom flag (set by every append).
    bool TakeScrollToBottom() { return m_scrollToBottom.exchange(false); }

    // The log window (Dear ImGui, inside a frame of the profiler window): "Clear", "Copy",
    // a "Filter" field and the text, scrolled to its end after an append.
    void Draw(const char* title);

private:
    ProfilerLog() = default;
    void Lock() const;
    void Unlock() const;
    void DropOldestLines();

    mutable std::mutex m_mutex;
    // The kernel id of the thread holding m_mutex, 0 when none.
    mutable std::atomic<uint32_t> m_owner{0};
    std::string m_buffer;
    std::vector<size_t> m_lineEnds;
    size_t m_capacity = DEFAULT_CAPACITY;
    std::atomic<bool> m_scrollToBottom{false};
    // The window's filter text (engine thread only).
    char m_filter[256] = {};
};
