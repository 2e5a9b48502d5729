#include "profiler/profilerlog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "profiler/profiler.h"

ProfilerLog& ProfilerLog::Instance()
{
    // Never destroyed: destructors of other process-wide objects (the HTTP pool's libcurl
    // user, for one) still log while statics are torn down at exit.
    static ProfilerLog& instance = *new ProfilerLog();
    return instance;
}

void ProfilerLog::Lock() const
{
    m_mutex.lock();
    m_owner.store(Profiler::CurrentThreadId());
}

void ProfilerLog::Unlock() const
{
    m_owner.store(0);
    m_mutex.unlock();
}

void ProfilerLog::AddLog(const char* format, va_list args)
{
    if (!format)
        return;
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return;
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);

    Lock();
    const size_t start = m_buffer.size();
    m_buffer += text;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
            m_lineEnds.push_back(start + i + 1);
    }
    if (m_buffer.size() > m_capacity)
        DropOldestLines();
    Unlock();
    m_scrollToBottom = true;
}

void ProfilerLog::DropOldestLines()
{
    // Down to three quarters of the cap, so that a full log does not move its whole text
    // for every line that follows.
    const size_t target = m_capacity - m_capacity / 4;
    const size_t excess = m_buffer.size() - std::min(m_buffer.size(), target);
    // The first line end at or past the excess: dropping up to it removes whole lines only.
    auto cut = std::lower_bound(m_lineEnds.begin(), m_lineEnds.end(), excess);
    if (cut == m_lineEnds.end())
    {
        // An unfinished line longer than the target follows the last line end: drop every
        // finished line before it.
        if (m_lineEnds.empty())
            return;
        --cut;
    }
    if (*cut == m_buffer.size())
    {
        // That would drop the newest line too: keep it, however long.
        if (cut == m_lineEnds.begin())
            return;
        --cut;
    }
    const size_t dropped = *cut;
    m_buffer.erase(0, dropped);
    m_lineEnds.erase(m_lineEnds.begin(), cut + 1);
    for (size_t& end : m_lineEnds)
        end -= dropped;
}

void ProfilerLog::AddLogF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AddLog(format, args);
    va_end(args);
}

std::string ProfilerLog::GetText() const
{
    Lock();
    std::string text = m_buffer;
    Unlock();
    return text;
}

std::vector<size_t> ProfilerLog::GetLineEnds() const
{
    Lock();
    std::vector<size_t> ends = m_lineEnds;
    Unlock();
    return ends;
}

void ProfilerLog::Clear()
{
    Lock();
    m_buffer.clear();
    m_lineEnds.clear();
    Unlock();
}

void ProfilerLog::SetCapacity(size_t capacity)
{
    Lock();
    m_capacity = std::max<size_t>(capacity, 1);
    Unlock();
}

size_t ProfilerLog::GetCapacity() const
{
    Lock();
    const size_t capacity = m_capacity;
    Unlock();
    return capacity;
}

std::string ProfilerLog::CopyForCrash(int waitMilliseconds) const
{
    if (m_owner.load() == Profiler::CurrentThreadId())
        return std::string(m_buffer.c_str());
    // Polled rather than a timed lock: the crash path must not block on a holder that never
    // comes back, and a plain mutex is what every tool understands.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMilliseconds, 0));
    while (!m_mutex.try_lock())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::string(m_buffer.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string text(m_buffer.c_str());
    m_mutex.unlock();
    return text;
}
