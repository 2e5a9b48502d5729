#pragma once
// The process-wide in-memory log. Until a host installs its own log callback, every line
// the engine prints collects here, so that nothing said during start-up is lost.
//
// Thread safety: every member may be called from any thread at any time.

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class ProfilerLog
{
public:
    // The process-wide log, created on first use and never destroyed (lines logged while
    // the process exits still land somewhere valid).
    static ProfilerLog& Instance();

    // Formats and appends the text, recording where each line ends. Never fails.
    void AddLog(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void AddLogF(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // A copy of all text collected so far.
    std::string GetText() const;
    // Offsets just past each "\n" in the text, in order.
    std::vector<size_t> GetLineEnds() const;
    void Clear();

private:
    ProfilerLog() = default;

    mutable std::mutex m_mutex;
    std::string m_buffer;
    std::vector<size_t> m_lineEnds;
};
