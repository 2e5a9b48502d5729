/*
 * Maps a regular, non-empty file over the start of a slightly longer zero-filled area, so that its
 * bytes are followed by NUL. Open releases what it has acquired on every failure and reports the
 * step and errno; on success the returned object owns the whole area and unmaps it when destroyed.
 */
#include "platform/readonlyview.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SB::Platform
{

namespace
{

void Fail(ReadOnlyView::Error* error, ReadOnlyView::Error::Step step, int code)
{
    if (error != nullptr)
    {
        error->step = step;
        error->code = code;
    }
}

} // namespace

std::unique_ptr<ReadOnlyView> ReadOnlyView::Open(const std::filesystem::path& path, Error* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        Fail(error, Error::STEP_OPEN, errno);
        return nullptr;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0)
    {
        // Saved first, as close may overwrite errno.
        const int code = errno;
        ::close(fd);
        Fail(error, Error::STEP_SIZE, code);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode) || status.st_size <= 0)
    {
        ::close(fd);
        Fail(error, Error::STEP_MAPPING, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        return nullptr;
    }
    const uint64_t size = uint64_t(status.st_size);
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    // Zero pages one longer than the file; the file is then mapped over their start.
    const uint64_t reserved = (size / page + 1) * page;
    void* area = ::mmap(nullptr, reserved, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
    {
        const int code = errno;
        ::close(fd);
        Fail(error, Error::STEP_MAPPING, code);
        return nullptr;
    }
    // MAP_FIXED replaces the anonymous pages in place, so view equals area. The mapping outlives
    // the descriptor, which can be closed at once.
    void* view = ::mmap(area, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    const int code = errno;
    ::close(fd);
    if (view == MAP_FAILED)
    {
        ::munmap(area, reserved);
        Fail(error, Error::STEP_VIEW, code);
        return nullptr;
    }
    std::unique_ptr<ReadOnlyView> result(new ReadOnlyView());
    result->m_data = static_cast<char*>(area);
    result->m_size = size;
    result->m_reserved = reserved;
    return result;
}

ReadOnlyView::~ReadOnlyView()
{
    // Unmaps the reserved length rather than the file's size, so the trailing page goes too.
    if (m_data != nullptr)
        ::munmap(m_data, m_reserved);
}

} // namespace SB::Platform
