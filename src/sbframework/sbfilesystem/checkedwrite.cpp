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

namespace
{

bool WriteAll(int fd, const std::string& bytes)
{
    size_t written = 0;
    while (written < bytes.size())
    {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;
            return false;
        }
        written += size_t(n);
    }
    return true;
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
    const fs::path temporary = target.string() + ".tmp";
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        Print(LOG_ERROR, "Cannot write the %s to %s: %s", what, temporary.string().c_str(), std::strerror(errno));
        return false;
    }
    bool complete = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int failure = complete ? 0 : errno;
    if (::close(fd) != 0 && complete)
    {
        complete = false;
        failure = errno;
    }
    if (!complete)
    {
        Print(LOG_ERROR, "Cannot write the %s to %s: %s", what, temporary.string().c_str(), std::strerror(failure));
        fs::remove(temporary, error);
        return false;
    }
    FileSystem::GrantAllUsersFilePermission(temporary);
    fs::rename(temporary, target, error);
    if (error)
    {
        Print(LOG_ERROR, "Cannot replace the %s %s: %s", what, target.string().c_str(), error.message().c_str());
        fs::remove(temporary, error);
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
