#pragma once
// LogLimiter bounds how often one kind of line reaches the log: at most `burst` lines in each
// period. Lines beyond are neither formatted nor handed on, only counted, and the next line let
// through says how many were left out before it. Meant for lines a peer can provoke at will (a
// refused datagram, a connection that did not prove itself, an impossible message size): a
// flood of them must neither cost a formatted line each nor push every other line out of the
// log, while the first of them, and a count of the rest, still tell what happened.
//
// Usage: one limiter per line, shared by every caller of it, usually a function-local static:
//
//     static LogLimiter limiter;
//     if (limiter.Print(LOG_WARNING, "S: refused %s", why))
//         PrintFunc(...);   // what goes with the line, only when it went out
//
// Thread safety: every member may be called from any thread.

#include <chrono>
#include <cstdint>
#include <mutex>

#include "sbframework/sblog.h"

class LogLimiter
{
public:
    static constexpr uint32_t DEFAULT_BURST = 10;
    static constexpr std::chrono::milliseconds DEFAULT_PERIOD{10000};

    explicit LogLimiter(uint32_t burst = DEFAULT_BURST, std::chrono::milliseconds period = DEFAULT_PERIOD);
    LogLimiter(const LogLimiter&) = delete;
    LogLimiter& operator=(const LogLimiter&) = delete;

    // Logs the line as Print does when the period's burst is not spent, with " (N more like
    // this were not logged)" appended when lines were left out since the last one let through;
    // otherwise only counts it. True when the line went out.
    bool Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Lines left out since the limiter was made.
    uint64_t GetLeftOut() const;

private:
    // Whether a line may go out now; heldBack: the lines left out since the last that went.
    bool Admit(uint64_t& heldBack);

    const uint32_t m_burst;
    const std::chrono::steady_clock::duration m_period;
    mutable std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_periodStart{};
    uint32_t m_inPeriod = 0;
    uint64_t m_heldBack = 0;
    uint64_t m_leftOut = 0;
};
