#include "sbframework/sbfilesystem/checkedwrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "sbframework/sblog.h"

namespace fs = std::filesystem;

namespace SB
{

ReplacingFile::ReplacingFile(const fs::path& target, const std::string& suffix) : m_target(target)
{
    OpenTemporary(suffix);
}

void ReplacingFile::OpenTemporary(const std::string& suffix)
{
    // More writers of one target than this at once is a fault of the caller, not a reason to
    // search for ever.
    constexpr int MAX_WRITERS = 64;
    int moved = 0;
    for (int writer = 0; writer < MAX_WRITERS && moved < MAX_WRITERS; ++writer)
    {
        m_temporary = m_target.string() + (writer == 0 ? std::string() : "." + std::to_string(writer)) + suffix;
        const int fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            m_error = errno;
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                continue; // another writer's
            m_error = error;
            return;
        }
        // The name may have moved on between open and lock: a writer that held this file
        // renamed it over its target (or removed it) and let go. Only a file still at this
        // name is ours to truncate.
        struct stat opened{};
        struct stat named{};
        if (::fstat(fd, &opened) != 0 || ::stat(m_temporary.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
            opened.st_ino != named.st_ino)
        {
            ::close(fd);
            --writer;
            ++moved;
            continue;
        }
        if (::ftruncate(fd, 0) != 0)
        {
            m_error = errno;
            ::close(fd);
            return;
        }
        m_fd = fd;
        m_pending = true;
        return;
    }
    m_error = EBUSY;
}

ReplacingFile::~ReplacingFile()
{
    Abandon();
}

bool ReplacingFile::Write(const void* data, size_t count)
{
    if (!Good() || m_finished)
        return false;
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < count)
    {
        const ssize_t n = ::write(m_fd, bytes + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            m_error = n == 0 ? EIO : errno;
            return false;
        }
        written += size_t(n);
    }
    m_written += count;
    // Long files are handed to the disk as they grow, so that the flush Finish makes has
    // little left to do and the disk's work overlaps the writer's. Only a start: the
    // call does not wait, and its failure is the flush's to report.
    constexpr uint64_t WRITEBACK_STEP = uint64_t(8) << 20;
    if (m_written - m_writebackFrom >= WRITEBACK_STEP)
    {
        ::sync_file_range(m_fd, off_t(m_writebackFrom), off_t(m_written - m_writebackFrom), SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = m_written;
    }
    return true;
}

void ReplacingFile::Close()
{
    if (m_fd < 0)
        return;
    // The descriptor is gone even when close reports an error (Linux), so it is never retried.
    if (::close(m_fd) != 0 && m_error == 0)
        m_error = errno;
    m_fd = -1;
}

bool ReplacingFile::Finish()
{
    if (m_finished)
        return true;
    if (Good() && ::fsync(m_fd) != 0)
        m_error = errno;
    if (!Good())
    {
        Abandon();
        return false;
    }
    m_finished = true;
    return true;
}

bool ReplacingFile::Replace(std::error_code& error)
{
    error.clear();
    if (!m_finished || !m_pending)
    {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        Abandon();
        return false;
    }
    // Renamed while still locked: a second writer that opened the temporary's name before
    // the rename finds the name gone once it holds the lock, and takes a fresh one.
    fs::rename(m_temporary, m_target, error);
    if (error)
    {
        Abandon();
        return false;
    }
    m_pending = false;
    Close();
    return true;
}

void ReplacingFile::Abandon()
{
    // Removed before the lock goes, so that no other writer takes up a name about to vanish.
    if (m_pending)
    {
        std::error_code ignored;
        fs::remove(m_temporary, ignored);
        m_pending = false;
    }
    Close();
    m_finished = false;
}

namespace
{

// Whether the file holds exactly these bytes.
bool HoldsBytes(const fs::path& file, const std::string& bytes)
{
    std::error_code error;
    if (fs::file_size(file, error) != bytes.size() || error)
        return false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string held(bytes.size(), '\0');
    size_t got = 0;
    while (got < held.size())
    {
        const ssize_t n = ::read(fd, held.data() + got, held.size() - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    return got == bytes.size() && held == bytes;
}

} // namespace

bool WriteFileChecked(const fs::path& path, Location::Type location, const std::string& bytes, const char* what)
{
    const fs::path target = FileSystem::GetAbsolutePath(path, location);
    if (target.empty())
    {
        Print(LOG_ERROR, "Cannot write the %s: %s has no place on disk", what, path.string().c_str());
        return false;
    }
    // The libraries save their index after every change, and a start-up or a close saves
    // several times what the file already holds: such a save leaves the file as it is, without
    // a flush to disk and a rename (every user is still granted access).
    if (HoldsBytes(target, bytes))
    {
        FileSystem::GrantAllUsersFilePermission(target);
        return true;
    }
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    ReplacingFile file(target, ".tmp");
    if (!file.Write(bytes.data(), bytes.size()) || !file.Finish())
    {
        Print(LOG_ERROR, "Cannot write the %s to %s: %s", what, file.GetTemporaryPath().string().c_str(),
              std::strerror(file.GetError()));
        return false;
    }
    FileSystem::GrantAllUsersFilePermission(file.GetTemporaryPath());
    if (!file.Replace(error))
    {
        Print(LOG_ERROR, "Cannot replace the %s %s: %s", what, target.string().c_str(), error.message().c_str());
        return false;
    }
    return true;
}

bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string ToPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return "_";
    std::string plain = name;
    for (char& c : plain)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    return plain;
}

} // namespace SB
