#include "sbframework/sbfilesystem/checkedwrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "sbframework/sblog.h"

namespace fs = std::filesystem;

namespace SB
{

namespace
{

// The file a path names once its symbolic links are followed: the path itself when it is no
// link, else the end of the chain (relative links resolved from the link's folder), whether
// that exists or not. False (errno ELOOP) for a chain that does not end.
bool FollowLinks(const fs::path& path, fs::path& file)
{
    constexpr int MAX_LINKS = 40; // as the kernel allows
    file = path;
    for (int hop = 0; hop < MAX_LINKS; ++hop)
    {
        struct stat status{};
        if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return true;
        std::string target(size_t(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(file.c_str(), target.data(), target.size());
        if (length < 0)
            return false;
        target.resize(size_t(length));
        file = fs::path(target).is_absolute() ? fs::path(target) : file.parent_path() / target;
    }
    errno = ELOOP;
    return false;
}

// Removes the temporaries of the file (TemporarySibling's names for it) that a writer left
// when it died: their process is gone and no one holds their lock. A temporary of this
// process, or of a process alive, is left alone.
void RemoveDeadWritersTemporaries(const fs::path& file)
{
    const std::string name = file.filename().string();
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* entry = ::readdir(listing))
    {
        const std::string candidate = entry->d_name;
        const long process = FileSystem::TemporarySiblingProcess(candidate, name);
        if (process <= 0 || process == long(::getpid()) || ::kill(pid_t(process), 0) == 0 || errno != ESRCH)
            continue;
        const int fd = ::openat(::dirfd(listing), candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat status{};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(listing), candidate.c_str(), 0);
        ::close(fd);
    }
    ::closedir(listing);
}

// Gives the temporary every extended attribute of the file it replaces: an access control list
// (which may keep the group from a file its mode's group bits open to it), a security label, a
// user's own notes. False where one cannot be read or given (a label only root may set), so
// that the file is copied into instead, which keeps them all.
bool CopyAttributes(const fs::path& file, int fd)
{
    ssize_t size = ::listxattr(file.c_str(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP; // a file system without attributes: nothing to keep
    std::string names(size_t(size), '\0');
    size = size > 0 ? ::listxattr(file.c_str(), names.data(), names.size()) : 0;
    if (size < 0)
        return false;
    names.resize(size_t(size));
    for (size_t at = 0; at < names.size();)
    {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        ssize_t length = ::getxattr(file.c_str(), name, nullptr, 0);
        std::string value(size_t(std::max<ssize_t>(length, 0)), '\0');
        if (length > 0)
            length = ::getxattr(file.c_str(), name, value.data(), value.size());
        if (length < 0 || ::fsetxattr(fd, name, value.data(), size_t(length), 0) != 0)
            return false;
    }
    return true;
}

} // namespace

bool GiveOwnerAndAttributes(int fd, const fs::path& file, const struct ::stat& existing)
{
    if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return false;
    return CopyAttributes(file, fd);
}

ReplacingFile::ReplacingFile(const fs::path& target) : m_target(target)
{
    Open();
}

bool ReplacingFile::Fail(int error, bool opening)
{
    if (m_error == 0)
    {
        m_error = error != 0 ? error : EIO;
        m_opening = opening;
    }
    return false;
}

std::string ReplacingFile::Describe() const
{
    if (m_error == 0)
        return std::string();
    std::string text = (m_opening ? "Cannot open " + m_target.string() + " for writing: "
                                  : "Cannot write " + m_target.string() + ": ") +
                       std::strerror(m_error);
    if (Damaged())
        text += " (the file was written in place and is incomplete)";
    return text;
}

void ReplacingFile::Open()
{
    if (!FollowLinks(m_target, m_file))
    {
        Fail(errno, true);
        return;
    }
    struct stat existing{};
    const bool exists = ::stat(m_file.c_str(), &existing) == 0;
    m_replacing = exists;
    if (exists && S_ISDIR(existing.st_mode))
    {
        Fail(EISDIR, true);
        return;
    }
    // The writers that came before wrote the file itself: one the user may not write is
    // refused with the reason open gives (EACCES, EROFS), never replaced behind its back.
    if (exists && ::faccessat(AT_FDCWD, m_file.c_str(), W_OK, AT_EACCESS) != 0)
    {
        Fail(errno, true);
        return;
    }
    RemoveDeadWritersTemporaries(m_file);
    // A device or pipe can only be written as it is.
    if (exists && !S_ISREG(existing.st_mode))
    {
        OpenInPlace();
        return;
    }
    // A file another name also stands for is copied into once complete: a new file renamed
    // over one name would leave the others with the old text.
    if ((!exists || existing.st_nlink == 1) && OpenTemporary(exists ? &existing : nullptr))
        return;
    if (m_error == 0)
        OpenCopyIn();
}

bool ReplacingFile::OpenTemporary(const struct ::stat* existing)
{
    // O_EXCL: the temporary is a new file, never one that someone else's name already stood
    // for; a name someone else took (a link planted under a name this process would choose) is
    // passed over for the next. Private until it has the file's mode, so that a private file's
    // new text is never readable by others on the way.
    constexpr int NAME_ATTEMPTS = 64;
    int fd = -1;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && fd < 0; ++attempt)
    {
        m_temporary = FileSystem::TemporarySibling(m_file);
        fd = ::open(m_temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, existing ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        const int error = errno;
        m_temporary.clear();
        // A folder the process cannot add to (a file in it may still be writable), or a path
        // with no room for the temporary's decoration: a file there is copied into; a new one
        // cannot be made there either, and is refused with the reason.
        if (existing != nullptr && (error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG))
            return false;
        return Fail(error, true);
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    m_fd = fd;
    m_pending = true;
    if (existing == nullptr)
        return true;
    // The file keeps its owner and group, and then its mode (a change of owner clears the
    // set-id bits). Where the process may not give them (another user's file it may write),
    // the file is copied into instead, which keeps them.
    if (!GiveOwnerAndAttributes(fd, m_file, *existing))
    {
        Abandon();
        return false;
    }
    if (::fchmod(fd, existing->st_mode & 07777) != 0)
    {
        const int error = errno;
        Abandon();
        return Fail(error, true);
    }
    return true;
}

bool ReplacingFile::OpenCopyIn()
{
    // A temporary without a name (nothing is left of it should the process die), in the file's
    // folder where the process may add to it, else in the machine's temporary folder; the
    // file is written over only once the whole text is there.
    m_way = Way::CopyIn;
    std::error_code error;
    for (const fs::path& folder :
         {m_file.parent_path().empty() ? fs::path(".") : m_file.parent_path(), fs::temp_directory_path(error)})
    {
        const int fd = folder.empty() ? -1 : ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            m_fd = fd;
            return true;
        }
    }
    // Nowhere to hold the text: written as it comes.
    return OpenInPlace();
}

bool ReplacingFile::OpenInPlace()
{
    m_way = Way::InPlace;
    m_temporary.clear();
    // Not truncated: the file is cut to its new length once every byte is written.
    const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(errno, true);
    m_fd = fd;
    return true;
}

ReplacingFile::~ReplacingFile()
{
    Abandon();
}

bool ReplacingFile::Reserve(uint64_t bytes)
{
    if (!Good() || bytes == 0)
        return Good();
    // A file-size limit is not checked by a reservation that keeps the size: asked here.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        m_written + bytes > uint64_t(limit.rlim_cur))
        return Fail(EFBIG, !m_touched && m_written == 0);
    struct stat status{};
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode))
        return true;
    // The file's length stays as it is: an in-place file keeps its old text until it is
    // written over.
    if (::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, off_t(m_written), off_t(bytes)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return Fail(errno, !m_touched && m_written == 0);
    return true;
}

bool ReplacingFile::Write(const void* data, size_t count)
{
    if (!Good() || m_finished)
        return false;
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < count)
    {
        const ssize_t n = ::pwrite(m_fd, bytes + written, count - written, off_t(m_written + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            m_touched = true;
        if (n <= 0)
            return Fail(n == 0 ? EIO : errno, false);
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
    if (::close(m_fd) != 0)
        Fail(errno, false);
    m_fd = -1;
}

bool ReplacingFile::Finish()
{
    if (m_finished)
        return true;
    struct stat status{};
    const bool regular = m_fd >= 0 && ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode);
    if (Good() && m_way == Way::InPlace && regular && ::ftruncate(m_fd, off_t(m_written)) != 0)
        Fail(errno, false);
    if (Good() && m_way == Way::InPlace && m_written < uint64_t(status.st_size))
        m_touched = true;
    // A file that replaces another reaches the disk before the rename, so that a crash never
    // leaves an empty file where the old one was; a new file is not waited for. A device or
    // pipe written in place has nothing to flush.
    if (Good() && regular && (m_replacing || m_way != Way::Rename) && ::fsync(m_fd) != 0)
        Fail(errno, false);
    if (!Good())
    {
        if (m_fd < 0)
            Fail(EBADF, true);
        Abandon();
        return false;
    }
    m_finished = true;
    return true;
}

bool ReplacingFile::CopyIntoFile(std::error_code& error)
{
    // Once more in place, from the finished temporary: a file that cannot be renamed over
    // (a bind-mounted file) still gets the whole new text, and a full disk is found before
    // it is touched.
    const int source = m_fd;
    const fs::path temporary = m_pending ? m_temporary : fs::path();
    const uint64_t length = m_written;
    m_fd = -1;
    m_written = 0;
    m_writebackFrom = 0;
    m_finished = false;
    m_pending = false;
    if (OpenInPlace() && Reserve(length))
    {
        std::string buffer(size_t(std::min<uint64_t>(length, uint64_t(1) << 20)), '\0');
        for (uint64_t at = 0; at < length && Good();)
        {
            const ssize_t n = ::pread(source, buffer.data(), buffer.size(), off_t(at));
            if (n <= 0)
                Fail(n == 0 ? EIO : errno, false);
            else if (Write(buffer.data(), size_t(n)))
                at += uint64_t(n);
        }
    }
    Finish();
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    ::close(source);
    Close();
    if (m_error != 0)
        error = std::error_code(m_error, std::generic_category());
    return m_error == 0;
}

bool ReplacingFile::Replace(std::error_code& error)
{
    error.clear();
    if (!m_finished || m_fd < 0 || (!m_pending && m_way == Way::Rename))
    {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        Abandon();
        return false;
    }
    if (m_way == Way::CopyIn)
        return CopyIntoFile(error);
    if (m_way == Way::InPlace)
    {
        Close();
        m_finished = false;
        if (m_error != 0)
            error = std::error_code(m_error, std::generic_category());
        return m_error == 0;
    }
    // Renamed while still locked, so that no sweep takes it for a dead writer's.
    if (::rename(m_temporary.c_str(), m_file.c_str()) != 0)
    {
        const int renameError = errno;
        if (renameError == EBUSY || renameError == EXDEV)
            return CopyIntoFile(error);
        Fail(renameError, false);
        error = std::error_code(renameError, std::generic_category());
        Abandon();
        return false;
    }
    m_pending = false;
    Close();
    m_finished = false;
    return true;
}

void ReplacingFile::Abandon()
{
    // Removed before the lock goes, so that no other writer takes up a name about to vanish.
    if (m_pending)
    {
        ::unlink(m_temporary.c_str());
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
    // a flush to disk and a rename (every user of a shared folder is still granted access).
    if (HoldsBytes(target, bytes))
    {
        if (location == Location::ProgramData)
            FileSystem::GrantAllUsersFilePermission(target);
        return true;
    }
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    ReplacingFile file(target);
    if (!file.Reserve(bytes.size()) || !file.Write(bytes.data(), bytes.size()) || !file.Finish())
    {
        Print(LOG_ERROR, "Cannot write the %s to %s: %s", what, file.GetTemporaryPath().string().c_str(),
              std::strerror(file.GetError()));
        return false;
    }
    // The machine's shared folders are for every user; a file elsewhere (an export the user
    // named) keeps the mode it had.
    if (location == Location::ProgramData)
        FileSystem::GrantAllUsersFilePermission(file.GetTemporaryPath());
    if (!file.Replace(error))
    {
        Print(LOG_ERROR, "Cannot replace the %s %s: %s", what, target.string().c_str(), error.message().c_str());
        return false;
    }
    return true;
}

fs::path ClaimOwnName(const fs::path& folder, const std::string& stem, const std::string& extension,
                      std::set<fs::path>& claimed, const std::function<bool(const fs::path&)>& own)
{
    constexpr int MAX_TRIES = 1000;
    for (int n = 1; n <= MAX_TRIES; ++n)
    {
        const fs::path path = folder / (stem + (n == 1 ? std::string() : "_" + std::to_string(n)) + extension);
        if (claimed.count(path) != 0)
            continue;
        struct stat status{};
        const bool free = ::lstat(path.c_str(), &status) != 0
                              ? errno == ENOENT
                              : S_ISREG(status.st_mode) && status.st_nlink == 1 && own(path);
        if (free)
        {
            claimed.insert(path);
            return path;
        }
    }
    return {};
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
