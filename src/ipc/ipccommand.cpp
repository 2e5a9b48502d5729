/*
 * Carries a command's output lines and done flag between threads: both change under one mutex, and
 * each change wakes the waiters.
 */
#include "ipc/ipccommand.h"

#include "misc/textconversion.h"

void IPCCommand::PushOutput(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_output.push_back(line);
    }
    m_changed.notify_all();
}

bool IPCCommand::HasOutput() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_output.empty();
}

std::string IPCCommand::PopOutput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A pushed empty line looks the same as none; HasOutput beforehand tells them apart.
    if (m_output.empty())
        return std::string();
    std::string line = std::move(m_output.front());
    m_output.pop_front();
    return line;
}

bool IPCCommand::IsDone() const
{
    // The flag is read first: checking the queue first could miss a line pushed just before
    // SetDone.
    return m_done && !HasOutput();
}

void IPCCommand::SetDone()
{
    {
        // Under the lock, so a waiter that has just found nothing cannot miss the change.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_changed.notify_all();
}

void IPCCommand::WaitForChange(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Tested before sleeping too, so an earlier notify is not lost.
    m_changed.wait_for(lock, timeout, [this] { return m_done || !m_output.empty(); });
}

std::string IPCCommand::PayloadText(const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0)
        return std::string();
    // Length 4 holding "abc" and its terminator gives "abc"; length 1 gives "".
    return std::string(reinterpret_cast<const char*>(data), length - 1);
}

std::vector<std::string> IPCCommand::SplitFields(const std::string& text, char separator)
{
    return SplitAtEvery(text, separator);
}
