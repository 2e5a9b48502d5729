/*
 * Streams the source in pieces of up to 1 MiB into an SB::ReplacingFile and puts that in place of
 * the target only after the whole source was read and written. A failure at any step ends in
 * Abandon and a reason in the caller's string.
 */
#include "projectfileio/copythroughsaver.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sbframework/sbfilesystem/checkedwrite.h"

namespace ProjectIO
{

bool CopyThroughSaver(const std::filesystem::path& source, const std::filesystem::path& target, std::string& failure)
{
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        failure = source.string() + " could not be read: " + std::strerror(errno);
        return false;
    }
    SB::ReplacingFile file(target);
    struct stat status
    {
    };
    bool read = ::fstat(fd, &status) == 0;
    bool good = read && file.Reserve(static_cast<uint64_t>(status.st_size));
    std::vector<char> buffer(size_t(1) << 20);
    while (good)
    {
        // A signal can interrupt the read before any byte arrives; the loop then just tries again.
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        read = n >= 0;
        if (n <= 0)
            break;
        good = file.Write(buffer.data(), static_cast<size_t>(n));
    }
    // Saved before close, which may overwrite errno.
    const int readError = errno;
    ::close(fd);
    std::error_code error;
    if (good && read && file.Finish() && file.Replace(error))
        return true;
    // The saver's own reason comes first; an empty one means that reading the source failed.
    failure = !file.Describe().empty() ? file.Describe()
                                       : source.string() + " could not be read: " + std::strerror(readError);
    file.Abandon();
    return false;
}

} // namespace ProjectIO
