#include "platform/filelock.h"

#include <fcntl.h>
#include <sys/stat.h>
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
    // F_OFD_SETLKW would wait without bound; polling keeps every wait bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    // A holder that removes the file as it lets go (UnlockAndRemove) may do so between our
    // open and our lock: the lock is then on a file nobody else finds, and the file now at the
    // path is opened again. Each such race needs another remover, so a few rounds suffice.
    for (int round = 0; round < 8; ++round)
    {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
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
        struct stat held
        {
        };
        struct stat named
        {
        };
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
        {
            m_fd = fd;
            m_path = path;
            return true;
        }
        close(fd);
    }
    return false;
}

void FileLock::Unlock()
{
    if (m_fd < 0)
        return;
    close(m_fd); // closing the last descriptor of the open releases its OFD lock
    m_fd = -1;
}

void FileLock::UnlockAndRemove()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so nobody can lock this file after we let go of it.
    unlink(m_path.c_str());
    Unlock();
}

} // namespace SB::Platform
