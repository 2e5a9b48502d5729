#include "profiler/profilerlog.h"

#include <cstdio>

ProfilerLog& ProfilerLog::Instance()
{
    // Never destroyed: destructors of other process-wide objects (the HTTP pool's libcurl
    // user, for one) still log while statics are torn down at exit.
    static ProfilerLog& instance = *new ProfilerLog();
    return instance;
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

    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t start = m_buffer.size();
    m_buffer += text;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
            m_lineEnds.push_back(start + i + 1);
    }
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
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buffer;
}

std::vector<size_t> ProfilerLog::GetLineEnds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lineEnds;
}

void ProfilerLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffer.clear();
    m_lineEnds.clear();
}
