#include "platform/filemapping.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SB::Platform
{

namespace
{

void SetError(FileMappingError* error, FileMappingError::Step step, int code)
{
    if (error)
    {
        error->step = step;
        error->code = code;
    }
}

uint64_t PageSize()
{
    static const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return pageSize;
}

// Takes the whole file for this descriptor alone. Open-file-description locks coexist with
// the other locks of the process (and with LevelDB's), unlike classic record locks.
bool LockExclusive(int fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

std::unique_ptr<FileMapping> FileMapping::Open(const std::filesystem::path& path, uint64_t size, bool deleteOnClose,
                                               FileMappingError* error)
{
    const int fd = size == 0 ? -1 : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return MapDescriptor(fd, size == 0 ? EINVAL : errno, path, size, deleteOnClose, false, error);
}

std::unique_ptr<FileMapping> FileMapping::CreateTemporary(const std::filesystem::path& folder, uint64_t size,
                                                          FileMappingError* error)
{
    std::string pattern = (folder / "lumivox-map-XXXXXX").string();
    const int fd = size == 0 ? -1 : mkostemp(pattern.data(), O_CLOEXEC);
    return MapDescriptor(fd, size == 0 ? EINVAL : errno, pattern, size, true, true, error);
}

std::unique_ptr<FileMapping> FileMapping::MapDescriptor(int fd, int openError, const std::filesystem::path& path,
                                                        uint64_t size, bool deleteOnClose, bool created,
                                                        FileMappingError* error)
{
    SetError(error, FileMappingError::STEP_NONE, 0);
    if (fd < 0)
    {
        SetError(error, FileMappingError::STEP_FILE, openError);
        return nullptr;
    }
    if (!LockExclusive(fd))
    {
        // Another owner maps this file: unless we just created it, it is not ours to delete.
        const int code = errno;
        close(fd);
        if (created)
            unlink(path.c_str());
        SetError(error, FileMappingError::STEP_FILE, code);
        return nullptr;
    }
    auto fail = [&](FileMappingError::Step step, int code)
    {
        close(fd);
        if (deleteOnClose)
            unlink(path.c_str());
        SetError(error, step, code);
        return std::unique_ptr<FileMapping>();
    };

    struct stat info = {};
    if (fstat(fd, &info) != 0)
        return fail(FileMappingError::STEP_FILE, errno);
    // A new file (or a short one) grows to the view's size; the new bytes read as zero and
    // occupy no disk until written. A longer file keeps its length.
    if (static_cast<uint64_t>(info.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)
        return fail(FileMappingError::STEP_FILE, errno);

    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
        return fail(FileMappingError::STEP_VIEW, errno);

    std::unique_ptr<FileMapping> mapping(new FileMapping());
    mapping->m_data = static_cast<uint8_t*>(view);
    mapping->m_size = size;
    mapping->m_fd = fd;
    mapping->m_deleteOnClose = deleteOnClose;
    mapping->m_path = path;
    return mapping;
}

FileMapping::~FileMapping()
{
    if (m_data)
        munmap(m_data, m_size);
    if (m_fd >= 0)
        close(m_fd);
    if (m_deleteOnClose && !m_path.empty())
        unlink(m_path.c_str());
}

void FileMapping::Trim(const void* begin, uint64_t length) const
{
    if (!m_data || length == 0)
        return;
    const uintptr_t viewStart = reinterpret_cast<uintptr_t>(m_data);
    const uintptr_t viewEnd = viewStart + m_size;
    uintptr_t start = reinterpret_cast<uintptr_t>(begin);
    uintptr_t end = start + length;
    if (end <= viewStart || start >= viewEnd)
        return;
    start = start < viewStart ? viewStart : start;
    end = end > viewEnd ? viewEnd : end;
    // Whole pages only: the view starts on a page, and its last page is mapped in full. On
    // a shared file mapping dropping a page keeps its (dirty) contents in the file.
    const uintptr_t pageMask = ~(static_cast<uintptr_t>(PageSize()) - 1);
    start &= pageMask;
    end = (end + PageSize() - 1) & pageMask;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

} // namespace SB::Platform
