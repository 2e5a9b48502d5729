#include "sbframework/sbfilesystem/checkedwrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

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

// The mark by which a temporary is known as one of this engine's writers: an extended
// attribute "<machine> <boot> <process>", and for a file's old text kept while the file is
// written in place, " old <device> <inode>" of the file after it. A name alone proves nothing
// (a user may call a file anything, and a writer on another machine sharing the folder is
// not seen from here); the mark is taken off before a temporary becomes the file.
constexpr const char* WRITER_MARK = "user.lumivox.writer";

std::string ReadLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// "<machine> <boot>": this machine's id (or its host name) and the id of its current boot.
const std::string& ThisMachine()
{
    static const std::string machine = []
    {
        std::string id = ReadLine("/etc/machine-id");
        if (id.empty())
        {
            char host[256] = {};
            ::gethostname(host, sizeof(host) - 1);
            id = host;
        }
        std::string boot = ReadLine("/proc/sys/kernel/random/boot_id");
        for (std::string* text : {&id, &boot})
            for (char& c : *text)
                if (c == ' ' || c == '\0')
                    c = '_';
        return (id.empty() ? std::string("-") : id) + " " + (boot.empty() ? std::string("-") : boot);
    }();
    return machine;
}

// Marks a temporary of this process (a file system without user attributes keeps no mark,
// and such a temporary is then never taken for a leftover).
void MarkTemporary(int fd, const std::string& more = std::string())
{
    const std::string mark = ThisMachine() + " " + std::to_string(::getpid()) + more;
    ::fsetxattr(fd, WRITER_MARK, mark.data(), mark.size(), 0);
}

void UnmarkTemporary(int fd)
{
    ::fremovexattr(fd, WRITER_MARK);
}

// A temporary's mark as read back; valid when it is one of this machine's.
struct WriterMark
{
    bool ours = false;    // written on this machine
    bool dead = false;    // by a process that is gone
    bool kept = false;    // a file's old text
    dev_t device = 0;     // of the file whose old text it is
    ino_t inode = 0;
};

WriterMark ReadMark(int fd)
{
    WriterMark mark;
    char value[512] = {};
    const ssize_t length = ::fgetxattr(fd, WRITER_MARK, value, sizeof(value) - 1);
    if (length <= 0)
        return mark;
    std::istringstream fields(std::string(value, size_t(length)));
    std::string machine, boot, old;
    long process = 0;
    if (!(fields >> machine >> boot >> process) || process <= 0)
        return mark;
    std::istringstream here(ThisMachine());
    std::string ourMachine, ourBoot;
    here >> ourMachine >> ourBoot;
    if (machine != ourMachine)
        return mark;
    mark.ours = true;
    // A writer of an earlier boot is gone; one of this boot is gone when its process is.
    mark.dead = boot != ourBoot ||
                (process != long(::getpid()) && ::kill(pid_t(process), 0) != 0 && errno == ESRCH);
    unsigned long long device = 0, inode = 0;
    if (fields >> old >> device >> inode && old == "old")
    {
        mark.kept = true;
        mark.device = dev_t(device);
        mark.inode = ino_t(inode);
    }
    return mark;
}

// Removes the temporaries of the file (TemporarySibling's names for it) that a writer of this
// engine on this machine left when it died: each carries the mark, its process is gone and no
// one holds its lock. A temporary without the mark, of a process alive or of another machine,
// is left alone. A file's kept old text is not taken here but counted: whether a dead writer
// left one of the file of (its device and inode) is returned. With keptOf, only those old
// texts of that file go, once it holds a whole new text.
bool RemoveDeadWritersTemporaries(const fs::path& file, const struct ::stat* of,
                                  const struct ::stat* keptOf = nullptr)
{
    const std::string name = file.filename().string();
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return false;
    bool keptSeen = false;
    const auto isOf = [](const WriterMark& mark, const struct ::stat* status)
    { return status != nullptr && mark.kept && mark.device == status->st_dev && mark.inode == status->st_ino; };
    while (const dirent* entry = ::readdir(listing))
    {
        const std::string candidate = entry->d_name;
        if (FileSystem::TemporarySiblingProcess(candidate, name) <= 0)
            continue;
        const int fd = ::openat(::dirfd(listing), candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat status{};
        const WriterMark mark = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? ReadMark(fd) : WriterMark();
        if (mark.ours && mark.dead)
        {
            keptSeen = keptSeen || isOf(mark, of);
            const bool goes = keptOf != nullptr ? isOf(mark, keptOf) : !mark.kept;
            if (goes && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlinkat(::dirfd(listing), candidate.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(listing);
    return keptSeen;
}

// Whether the folder only grows (chattr +a): a name there can be added but never removed or
// renamed away, so no named temporary may be made in it.
bool IsAppendOnlyFolder(const fs::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool appendOnly = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
    ::close(fd);
    return appendOnly;
}

// The path of an open descriptor, for giving a file without a name one (linkat).
std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Gives the temporary exactly the extended attributes of the file it replaces (the writer's
// mark aside): an access control list (which may keep the group from a file its mode's group
// bits open to it), a security label, a user's own notes; and none that the file lacks, such
// as the list a folder's default gives every new file in it, which would open a file without
// one to others. False where one cannot be read, given or taken away (a label only root may
// set), so that the file is copied into instead, which keeps them all.
bool CopyAttributes(const fs::path& file, int fd)
{
    const auto list = [](ssize_t size, const std::function<ssize_t(char*, size_t)>& read, std::vector<std::string>& names)
    {
        std::string text(size_t(std::max<ssize_t>(size, 0)), '\0');
        size = size > 0 ? read(text.data(), text.size()) : size;
        if (size < 0)
            return false;
        text.resize(size_t(size));
        for (size_t at = 0; at < text.size(); at += std::strlen(text.c_str() + at) + 1)
            if (text.c_str()[at] != '\0' && std::strcmp(text.c_str() + at, WRITER_MARK) != 0)
                names.emplace_back(text.c_str() + at);
        return true;
    };
    std::vector<std::string> names;
    const ssize_t size = ::listxattr(file.c_str(), nullptr, 0);
    if (size < 0 && errno != ENOTSUP)
        return false;
    if (size >= 0 &&
        !list(size, [&](char* text, size_t length) { return ::listxattr(file.c_str(), text, length); }, names))
        return false;
    for (const std::string& name : names)
    {
        ssize_t length = ::getxattr(file.c_str(), name.c_str(), nullptr, 0);
        std::string value(size_t(std::max<ssize_t>(length, 0)), '\0');
        if (length > 0)
            length = ::getxattr(file.c_str(), name.c_str(), value.data(), value.size());
        if (length < 0 || ::fsetxattr(fd, name.c_str(), value.data(), size_t(length), 0) != 0)
            return false;
    }
    std::vector<std::string> given;
    const ssize_t givenSize = ::flistxattr(fd, nullptr, 0);
    if (givenSize < 0)
        return errno == ENOTSUP;
    if (!list(givenSize, [&](char* text, size_t length) { return ::flistxattr(fd, text, length); }, given))
        return false;
    for (const std::string& name : given)
        if (std::find(names.begin(), names.end(), name) == names.end() && ::fremovexattr(fd, name.c_str()) != 0)
            return false;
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
                       (m_reason.empty() ? std::string(std::strerror(m_error)) : m_reason);
    if (Damaged())
        text += m_kept.empty() ? std::string(" (the file was written in place and is incomplete)")
                               : " (the file was written in place and is incomplete; its old text is kept in " +
                                     m_kept.string() + ")";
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
    m_device = existing.st_dev;
    m_inode = existing.st_ino;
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
    m_keptSeen = RemoveDeadWritersTemporaries(m_file, exists ? &existing : nullptr);
    // A device or pipe can only be written as it is.
    if (exists && !S_ISREG(existing.st_mode))
    {
        OpenSpecial(existing.st_mode);
        return;
    }
    // A folder that only grows takes a new name but never gives one back: nothing named is
    // made there that might have to go again.
    m_appendOnly = IsAppendOnlyFolder(m_file.parent_path());
    if (m_appendOnly)
    {
        if (exists)
            OpenCopyIn();
        else
            OpenLinkIn();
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
    // for. Private until it has the file's mode, so that a private file's new text is never
    // readable by others on the way.
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        m_temporary = FileSystem::TemporarySibling(m_file);
        fd = ::open(m_temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, existing ? 0600 : 0666);
        error = fd < 0 ? errno : 0;
        if (error != EEXIST)
            break;
    }
    if (fd < 0)
    {
        m_temporary.clear();
        // A folder the process cannot add to (a file in it may still be writable), or a path
        // with no room for the temporary's decoration: a file there is copied into; a new one
        // cannot be made there either, and is refused with the reason.
        if (existing != nullptr && (error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG))
            return false;
        return Fail(error, true);
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    MarkTemporary(fd);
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
        const int failure = errno;
        Abandon();
        return Fail(failure, true);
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

bool ReplacingFile::OpenLinkIn()
{
    // A file without a name in the folder itself, given the file's name once complete: a
    // failed write leaves nothing there, where nothing could be taken away again.
    m_way = Way::LinkIn;
    const fs::path folder = m_file.parent_path().empty() ? fs::path(".") : m_file.parent_path();
    const int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(errno == EOPNOTSUPP || errno == EISDIR ? EPERM : errno, true);
    m_fd = fd;
    return true;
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

bool ReplacingFile::OpenSpecial(mode_t mode)
{
    m_way = Way::InPlace;
    if (S_ISSOCK(mode))
    {
        m_reason = "it is a socket, not a file";
        return Fail(ENXIO, true);
    }
    // Opened without waiting: a pipe that no process reads would hold the writer for good.
    const int fd = ::open(m_file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        if (error == ENXIO && S_ISFIFO(mode))
            m_reason = "it is a pipe that no process reads";
        return Fail(error, true);
    }
    // Once a reader is there, the bytes go at its pace.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    m_sequential = true;
    return true;
}

bool ReplacingFile::KeepOldText()
{
    // Only a file with a text, in a folder that takes a name and gives it back again.
    if (!m_replacing || m_appendOnly)
        return true;
    const int from = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status{};
    if (from < 0 || ::fstat(from, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0)
    {
        if (from >= 0)
            ::close(from);
        return true;
    }
    int fd = -1;
    fs::path kept;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        kept = FileSystem::TemporarySibling(m_file);
        fd = ::open(kept.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        // No name can be added beside the file (a read-only folder): written in place
        // without a copy, as the header says.
        ::close(from);
        return true;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    MarkTemporary(fd, " old " + std::to_string(uint64_t(m_device)) + " " + std::to_string(uint64_t(m_inode)));
    int error = 0;
    loff_t in = 0;
    loff_t out = 0;
    while (error == 0 && in < status.st_size)
    {
        const ssize_t n = ::copy_file_range(from, &in, fd, &out, size_t(status.st_size - in), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
        {
            // A file system that copies no range: byte by byte through a buffer.
            std::vector<char> buffer(size_t(1) << 20);
            while (error == 0 && in < status.st_size)
            {
                const ssize_t got = ::pread(from, buffer.data(), buffer.size(), in);
                const ssize_t put = got > 0 ? ::pwrite(fd, buffer.data(), size_t(got), out) : got;
                if (got <= 0 || put != got)
                    error = got == 0 || (put >= 0 && put != got) ? EIO : errno;
                in += got > 0 ? got : 0;
                out += got > 0 ? got : 0;
            }
            break;
        }
        if (n <= 0)
            error = n == 0 ? EIO : errno;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(from);
    if (error != 0)
    {
        ::unlink(kept.c_str());
        ::close(fd);
        // No room for the copy is no room for the text either: the file is not touched.
        if (error == ENOSPC || error == EDQUOT || error == EFBIG)
            return Fail(error, true);
        return true;
    }
    m_kept = kept;
    m_keptFd = fd;
    return true;
}

void ReplacingFile::ReleaseKeptText(bool remove)
{
    if (m_keptFd < 0)
        return;
    if (remove)
    {
        ::unlink(m_kept.c_str());
        m_kept.clear();
    }
    ::close(m_keptFd);
    m_keptFd = -1;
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
        // A pipe or device has no offsets: its bytes go in the order they come.
        const ssize_t n = m_sequential ? ::write(m_fd, bytes + written, count - written)
                                       : ::pwrite(m_fd, bytes + written, count - written, off_t(m_written + written));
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
    // it is touched. Its old text waits beside it until the new one is whole.
    const int source = m_fd;
    const fs::path temporary = m_pending ? m_temporary : fs::path();
    const uint64_t length = m_written;
    m_fd = -1;
    m_written = 0;
    m_writebackFrom = 0;
    m_finished = false;
    m_pending = false;
    if (KeepOldText() && OpenInPlace() && Reserve(length))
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
    {
        // Abandon kept the old text where the file was touched.
        error = std::error_code(m_error, std::generic_category());
        return false;
    }
    ReleaseKeptText(true);
    Forget();
    return true;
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
    if (m_way == Way::LinkIn)
    {
        if (::linkat(AT_FDCWD, DescriptorPath(m_fd).c_str(), AT_FDCWD, m_file.c_str(), AT_SYMLINK_FOLLOW) != 0)
        {
            Fail(errno, false);
            error = std::error_code(m_error, std::generic_category());
            Abandon();
            return false;
        }
        Close();
        m_finished = false;
        if (m_error != 0)
            error = std::error_code(m_error, std::generic_category());
        return m_error == 0;
    }
    // Renamed while still locked, so that no sweep takes it for a dead writer's; the mark
    // goes first, as the file must not carry it.
    UnmarkTemporary(m_fd);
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
    Forget();
    return true;
}

void ReplacingFile::Forget()
{
    // The file holds a whole new text: an old one a dead writer kept of it has had its day.
    if (m_replacing && m_keptSeen)
    {
        struct stat was{};
        was.st_dev = m_device;
        was.st_ino = m_inode;
        RemoveDeadWritersTemporaries(m_file, nullptr, &was);
    }
}

void ReplacingFile::Abandon()
{
    // Removed before the lock goes, so that no other writer takes up a name about to vanish.
    if (m_pending)
    {
        ::unlink(m_temporary.c_str());
        m_pending = false;
    }
    // A file written part-way keeps its old text beside it; an untouched one needs none.
    ReleaseKeptText(!(m_way == Way::InPlace && m_touched));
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

bool ReplacingFileStream::Read(void*, uint64_t, uint64_t* countRead) const
{
    if (countRead != nullptr)
        *countRead = 0;
    return false;
}

bool ReplacingFileStream::Write(const void* data, uint64_t count)
{
    if (!Valid() || !m_file.Write(data, size_t(count)))
        return false;
    m_written += count;
    return true;
}

bool ReplacingFileStream::Commit(std::string* failure)
{
    std::error_code error;
    const bool done = Valid() && m_file.Finish() && m_file.Replace(error);
    if (done)
        return true;
    std::string reason = m_file.Describe();
    if (reason.empty())
        reason = "Cannot write " + m_file.GetTarget().string() +
                 (m_misplaced ? std::string(": the writer asked to go back in it") : ": " + error.message());
    m_file.Abandon();
    if (failure != nullptr)
        *failure = reason;
    else
        Print(LOG_ERROR, "%s", reason.c_str());
    return false;
}

bool WriteNewFile(const fs::path& path, const void* data, size_t size, std::string* failure)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        if (failure != nullptr)
            *failure = "Cannot open " + path.string() + " for writing: " + std::strerror(errno);
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    int error = 0;
    for (size_t written = 0; written < size && error == 0;)
    {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n == 0 ? EIO : errno;
        else
            written += size_t(n);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return true;
    ::unlink(path.c_str());
    if (failure != nullptr)
        *failure = "Cannot write " + path.string() + ": " + std::strerror(error);
    return false;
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
