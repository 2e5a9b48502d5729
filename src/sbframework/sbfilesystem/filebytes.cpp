#include "sbframework/sbfilesystem/filebytes.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/memory.h"

namespace SB
{

namespace
{

// One read(2) that is not cut short by a signal: the bytes read, 0 at the end, -1 on an error.
ssize_t ReadSome(int fd, char* into, size_t count)
{
    ssize_t got = 0;
    do
        got = ::read(fd, into, count);
    while (got < 0 && errno == EINTR);
    return got;
}

} // namespace

bool FileBytes::Read(const std::filesystem::path& path)
{
    m_bytes.reset();
    m_size = 0;
    m_error.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        const int code = errno;
        m_error = std::string("cannot be opened: ") + std::strerror(code);
        errno = code;
        return false;
    }
    struct stat status;
    int code = 0;
    if (::fstat(fd, &status) != 0)
    {
        code = errno;
        m_error = std::string("cannot be read: ") + std::strerror(code);
    }
    else if (!S_ISREG(status.st_mode))
    {
        code = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        m_error = S_ISDIR(status.st_mode) ? "is a folder, not a file" : "is not a regular file";
    }
    size_t capacity = code == 0 ? size_t(status.st_size) : 0;
    if (code == 0)
    {
        m_bytes.reset(new char[capacity]);
        // A large file fills tens of megabytes of fresh memory: in huge pages, not one fault per
        // 4 KiB inside the read.
        SB::Platform::AdviseHugePages(m_bytes.get(), capacity);
    }
    while (code == 0)
    {
        if (m_size == capacity)
        {
            // The size the file stated is read: whatever follows (a file that grew, one that
            // states no size) goes to a larger buffer, and the end of the file ends the read.
            char probe[4096];
            const ssize_t more = ReadSome(fd, probe, sizeof probe);
            if (more <= 0)
            {
                code = more < 0 ? errno : 0;
                break;
            }
            capacity = capacity * 2 + sizeof probe;
            std::unique_ptr<char[]> larger(new char[capacity]);
            if (m_size != 0)
                std::memcpy(larger.get(), m_bytes.get(), m_size);
            std::memcpy(larger.get() + m_size, probe, size_t(more));
            m_bytes = std::move(larger);
            m_size += size_t(more);
            continue;
        }
        const ssize_t got = ReadSome(fd, m_bytes.get() + m_size, capacity - m_size);
        if (got < 0)
            code = errno;
        if (got <= 0)
            break;
        m_size += size_t(got);
    }
    if (code != 0 && m_error.empty())
        m_error = std::string("cannot be read: ") + std::strerror(code);
    ::close(fd);
    if (code != 0)
    {
        m_bytes.reset();
        m_size = 0;
        errno = code;
        return false;
    }
    return true;
}

} // namespace SB
