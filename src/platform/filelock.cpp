#include "platform/filelock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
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

// Whether the open file description behind /proc/<pid>/fdinfo/<fd> holds a lock: the kernel
// lists there, as "lock:" lines, the locks on its file that this description (or, for
// classic locks, its process) holds.
bool DescriptionLocks(const std::string& fdinfo)
{
    std::ifstream info(fdinfo);
    std::string line;
    while (std::getline(info, line))
    {
        if (line.rfind("lock:", 0) == 0)
            return true;
    }
    return false;
}

// The first process whose open files include a locked description of the file; 0 when none
// is found. Open-file-description locks carry no process of their own (F_OFD_GETLK reports
// -1), so the holder is looked for among the open files of every process readable here.
int FindLockHolder(const struct stat& file)
{
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return 0;
    int holder = 0;
    while (holder == 0)
    {
        const dirent* process = readdir(processes);
        if (process == nullptr)
            break;
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string folder = std::string("/proc/") + process->d_name;
        DIR* descriptors = opendir((folder + "/fd").c_str());
        if (descriptors == nullptr)
            continue; // another user's, or gone
        while (const dirent* descriptor = readdir(descriptors))
        {
            if (descriptor->d_name[0] == '.')
                continue;
            struct stat opened
            {
            };
            // The descriptor's link leads to the open file itself, also when it was renamed.
            if (stat((folder + "/fd/" + descriptor->d_name).c_str(), &opened) != 0 || opened.st_dev != file.st_dev ||
                opened.st_ino != file.st_ino)
                continue;
            if (DescriptionLocks(folder + "/fdinfo/" + descriptor->d_name))
            {
                holder = static_cast<int>(pid);
                break;
            }
        }
        closedir(descriptors);
    }
    closedir(processes);
    return holder;
}

} // namespace

bool FileLock::IsHeldElsewhere(const std::filesystem::path& path, int* holder)
{
    if (holder)
        *holder = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    struct stat file
    {
    };
    // Asks whether a write lock of this open could be had: any lock of another open conflicts.
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK && fstat(fd, &file) == 0;
    close(fd);
    if (held && holder)
        *holder = FindLockHolder(file);
    return held;
}

FileLock::~FileLock()
{
    Unlock();
}

bool FileLock::Lock(const std::filesystem::path& path, int timeoutMilliseconds, bool followLinks)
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
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW), 0666);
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
        if (fstat(fd, &held) == 0 && (followLinks ? stat(path.c_str(), &named) : lstat(path.c_str(), &named)) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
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
