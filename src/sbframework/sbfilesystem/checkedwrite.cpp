#include "sbframework/sbfilesystem/checkedwrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "sbframework/sblog.h"

namespace fs = std::filesystem;

namespace SB
{

ReplacingFile::ReplacingFile(const fs::path& target, const std::string& suffix)
    : m_target(target), m_temporary(target.string() + suffix)
{
    m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        m_error = errno;
    else
        m_pending = true;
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
    const bool flushed = Good();
    Close();
    if (!flushed || m_error != 0)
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
    fs::rename(m_temporary, m_target, error);
    if (error)
    {
        Abandon();
        return false;
    }
    m_pending = false;
    return true;
}

void ReplacingFile::Abandon()
{
    Close();
    if (m_pending)
    {
        std::error_code ignored;
        fs::remove(m_temporary, ignored);
        m_pending = false;
    }
    m_finished = false;
}

bool WriteFileChecked(const fs::path& path, Location::Type location, const std::string& bytes, const char* what)
{
    const fs::path target = FileSystem::GetAbsolutePath(path, location);
    if (target.empty())
    {
        Print(LOG_ERROR, "Cannot write the %s: %s has no place on disk", what, path.string().c_str());
        return false;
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
