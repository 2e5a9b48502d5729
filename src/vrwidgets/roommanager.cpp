#include "vrwidgets/roommanager.h"

#include <cstdarg>
#include <cstdio>

void RoomManager::PushTextline(const char* format, ...)
{
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line;
    if (length > 0)
    {
        line.resize(size_t(length) + 1);
        std::vsnprintf(line.data(), line.size(), format, args);
        line.resize(size_t(length));
    }
    va_end(args);
    m_pending.push_back(std::move(line));
}

void RoomManager::Update(float elapsedSeconds)
{
    (void)elapsedSeconds;
    m_board.swap(m_pending);
    m_pending.clear();
}
