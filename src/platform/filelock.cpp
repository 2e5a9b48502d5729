#include "platform/filelock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace SB::Platform
{

namespace
{

bool TrySetWriteLock(int fd)
{
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // the whole file
    int result;
    do
        result = fcntl(fd, F_OFD_SETLK, &lock);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

FileLock::~FileLock()
{
    Unlock();
}

bool FileLock::Lock(const std::filesystem::path& path, int timeoutMilliseconds)
{
    if (m_fd >= 0)
        return false;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;

    // F_OFD_SETLKW would wait without bound; polling keeps every wait bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!TrySetWriteLock(fd))
    {
        const bool busy = errno == EAGAIN || errno == EACCES;
        if (!busy || std::chrono::steady_clock::now() >= deadline)
        {
            close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_fd = fd;
    return true;
}

void FileLock::Unlock()
{
    if (m_fd < 0)
        return;
    close(m_fd); // closing the last descriptor of the open releases its OFD lock
    m_fd = -1;
}

} // namespace SB::Platform
