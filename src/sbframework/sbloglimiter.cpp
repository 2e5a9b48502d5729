/*
 * Print asks Admit before it touches the format arguments, so a refused line costs a clock read, a
 * lock and two increments.
 */
#include "sbframework/sbloglimiter.h"

#include <cstdarg>
#include <cstdio>

#include "sbframework/sblog.h"

LogLimiter::LogLimiter(uint32_t burst, std::chrono::milliseconds period) : m_burst(burst), m_period(period) {}

bool LogLimiter::Admit(uint64_t& heldBack)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first admitted line starts the first period. Since now is read before the lock, it can
    // be older than m_periodStart; the negative difference keeps the line in the running period.
    if (m_inPeriod == 0 || now - m_periodStart >= m_period)
    {
        m_periodStart = now;
        m_inPeriod = 0;
    }
    if (m_inPeriod >= m_burst)
    {
        ++m_heldBack;
        ++m_leftOut;
        return false;
    }
    ++m_inPeriod;
    // Handing over and zeroing under one lock reports each held-back line once; m_leftOut keeps
    // the running total.
    heldBack = m_heldBack;
    m_heldBack = 0;
    return true;
}

bool LogLimiter::Print(int level, const char* format, ...)
{
    uint64_t heldBack = 0;
    if (!Admit(heldBack))
        return false;
    va_list args;
    va_start(args, format);
    if (heldBack == 0)
        PrintV(level, format, args);
    else
    {
        // The count joins the line itself, so that no other thread's line comes between them.
        char text[1024];
        std::vsnprintf(text, sizeof(text), format, args);
        ::Print(level, "%s (%llu more like this were not logged)", text, static_cast<unsigned long long>(heldBack));
    }
    va_end(args);
    return true;
}

uint64_t LogLimiter::GetLeftOut() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_leftOut;
}
