#include "platform/filestate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>

namespace SB::Platform
{

namespace
{

struct PollRecord
{
    int64_t size;
    int64_t modifiedNanoseconds;

    bool operator==(const PollRecord&) const = default;
};

std::mutex g_pollMutex;
// Looked up once per file of every folder listing: hashed, since paths of one folder share
// long beginnings that an ordered map compares again at every step.
std::unordered_map<std::string, PollRecord> g_pollRecords;

int OpenRetrying(const char* path, int flags)
{
    int fd;
    do
        fd = open(path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// HasChangedSinceLastPoll with the file's status already taken.
bool HasChangedSince(const std::filesystem::path& path, const struct stat& info)
{
    const PollRecord record{static_cast<int64_t>(info.st_size),
                            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};

    std::lock_guard lock(g_pollMutex);
    auto [entry, inserted] = g_pollRecords.try_emplace(path.string(), record);
    if (inserted)
        return false;
    const bool changed = !(entry->second == record);
    entry->second = record;
    return changed;
}

} // namespace

bool HasChangedSinceLastPoll(const std::filesystem::path& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && HasChangedSince(path, info);
}

bool IsFileBeingWritten(const std::filesystem::path& path)
{
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;

    // O_NONBLOCK: never wait for another holder's lease to be broken.
    int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0)
    {
        const int result = fcntl(fd, F_SETLEASE, F_RDLCK);
        const int error = errno;
        // Closing the only descriptor of the open file ends the lease with it: no unlock call
        // (a folder listing makes this check for every file in it).
        close(fd);
        if (result == 0)
        {
            HasChangedSince(path, info); // keep the fallback's record current
            return false;
        }
        if (error == EAGAIN || error == EBUSY)
            return true; // an open for writing exists
    }
    return HasChangedSince(path, info);
}

bool GetCreationTime(const std::filesystem::path& path, int64_t& nanoseconds)
{
    struct statx info
    {
    };
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &info) != 0)
        return false;
    const statx_timestamp& time = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime;
    nanoseconds = static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
    return true;
}

} // namespace SB::Platform
