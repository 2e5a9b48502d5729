#include "foundation/voxels/rasterbuffer.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "misc/systeminfo.h"
#include "platform/knownfolders.h"

namespace Voxels
{

namespace
{

// The release action of a mapped buffer: the buffer's last owner destroys the mapping,
// which unmaps the view, closes the file and deletes it.
struct MappedBufferOwner
{
    std::shared_ptr<SB::Platform::FileMapping> mapping;
    void operator()(uint8_t*) { mapping.reset(); }
};

// Hand back written pages about every megabyte: often enough to keep residency bounded,
// rarely enough that the system calls and the refaults of shared pages do not dominate.
constexpr uint64_t kPagesPerHandBack = 256;
constexpr uint64_t kMemoryLoadLimit = 95;
// Reading the memory load means reading system files; a few milliseconds old is fresh enough.
constexpr int64_t kLoadCheckInterval = 5;

uint64_t PageSize()
{
    static const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return pageSize;
}

} // namespace

namespace
{

// Buffers from this size on come straight from the kernel: fresh anonymous pages are zero
// already, and asking for all of them at once (in huge pages where the system grants them)
// costs a fraction of faulting them in 4 KiB at a time on first touch, which is what a heap
// block of this size (itself a fresh mapping) would do.
constexpr uint64_t kLargeBuffer = uint64_t(1) << 20;

// Large buffers just released are kept for the next request of the same length: readers,
// conversions and the numpy bridge make one buffer of one size after another (a plane, a
// block), and a kept buffer has its pages in place and warm in the caches, where a fresh one
// costs the kernel's zeroing and a fault or a populate per page. A few are kept, within a
// small bound, since the memory budget does not count them (a conversion under a RAM limit
// must stay within it); the oldest goes back to the kernel first.
constexpr size_t kKeptBuffers = 2;
constexpr uint64_t kKeptBytes = uint64_t(16) << 20;

struct KeptBuffer
{
    void* view;
    size_t length;
};

class BufferKeeper
{
public:
    ~BufferKeeper()
    {
        for (const KeptBuffer& kept : m_kept)
            munmap(kept.view, kept.length);
    }

    // A kept buffer of exactly this length, or null.
    void* Take(size_t length)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = m_kept.size(); i-- > 0;)
            if (m_kept[i].length == length)
            {
                void* view = m_kept[i].view;
                m_kept.erase(m_kept.begin() + std::ptrdiff_t(i));
                m_bytes -= length;
                return view;
            }
        return nullptr;
    }

    void Give(void* view, size_t length)
    {
        std::vector<KeptBuffer> released;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (length > kKeptBytes)
                released.push_back({view, length});
            else
            {
                m_kept.push_back({view, length});
                m_bytes += length;
                while (m_kept.size() > kKeptBuffers || m_bytes > kKeptBytes)
                {
                    released.push_back(m_kept.front());
                    m_bytes -= m_kept.front().length;
                    m_kept.erase(m_kept.begin());
                }
            }
        }
        for (const KeptBuffer& kept : released)
            munmap(kept.view, kept.length);
    }

private:
    std::mutex m_mutex;
    std::vector<KeptBuffer> m_kept;
    uint64_t m_bytes = 0;
};

BufferKeeper& Keeper()
{
    // Never destroyed: buffers may be released by static owners during exit.
    static BufferKeeper* keeper = new BufferKeeper;
    return *keeper;
}

struct LargeBufferOwner
{
    size_t length;
    void operator()(uint8_t* view) const { Keeper().Give(view, length); }
};

std::shared_ptr<uint8_t[]> AllocateLarge(uint64_t size, bool zeroed)
{
    if (void* kept = Keeper().Take(size_t(size)))
    {
        if (zeroed)
            std::memset(kept, 0, size_t(size));
        return std::shared_ptr<uint8_t[]>(static_cast<uint8_t*>(kept), LargeBufferOwner{size_t(size)});
    }
    void* view = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (view == MAP_FAILED)
        throw std::bad_alloc();
    madvise(view, size_t(size), MADV_HUGEPAGE);
    // Where the kernel cannot populate ahead, the pages simply arrive on first touch.
    madvise(view, size_t(size), MADV_POPULATE_WRITE);
    return std::shared_ptr<uint8_t[]>(static_cast<uint8_t*>(view), LargeBufferOwner{size_t(size)});
}

} // namespace

std::shared_ptr<uint8_t[]> AllocateZeroed(uint64_t size)
{
    if (size == 0)
        return nullptr;
    if (size >= kLargeBuffer)
        return AllocateLarge(size, true);
    return std::shared_ptr<uint8_t[]>(new uint8_t[size]());
}

std::shared_ptr<uint8_t[]> AllocateUninitialised(uint64_t size)
{
    if (size == 0)
        return nullptr;
    if (size >= kLargeBuffer)
        return AllocateLarge(size, false);
    return std::shared_ptr<uint8_t[]>(new uint8_t[size]);
}

std::shared_ptr<uint8_t[]> MapScratchFile(const std::string& path, uint64_t size, SB::Platform::FileMappingError* error)
{
    std::unique_ptr<SB::Platform::FileMapping> mapping;
    if (path.empty())
    {
        std::filesystem::path folder = SB::Platform::GetKnownFolderPath(SB::Platform::KNOWN_FOLDER_TEMP);
        if (folder.empty())
            folder = "/tmp";
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        mapping = SB::Platform::FileMapping::CreateTemporary(folder, size, error);
    }
    else
    {
        mapping = SB::Platform::FileMapping::Open(path, size, true, error);
    }
    if (!mapping)
        return nullptr;
    uint8_t* view = mapping->Data();
    return std::shared_ptr<uint8_t[]>(
        view, MappedBufferOwner{std::shared_ptr<SB::Platform::FileMapping>(std::move(mapping))});
}

const SB::Platform::FileMapping* GetMapping(const std::shared_ptr<uint8_t[]>& buffer)
{
    const MappedBufferOwner* owner = std::get_deleter<MappedBufferOwner>(buffer);
    return owner ? owner->mapping.get() : nullptr;
}

void TrimMappedBuffer(const std::shared_ptr<uint8_t[]>& buffer, const uint8_t* begin, uint64_t length)
{
    if (const SB::Platform::FileMapping* mapping = GetMapping(buffer))
        mapping->Trim(begin, length);
}

MappedWritePacer::MappedWritePacer(const std::shared_ptr<uint8_t[]>& buffer) : m_mapping(GetMapping(buffer)) {}

void MappedWritePacer::Written(const uint8_t* begin, uint64_t length)
{
    if (!m_mapping || length == 0)
        return;
    const uint8_t* end = begin + length;
    if (!m_pendingBegin)
    {
        m_pendingBegin = begin;
        m_pendingEnd = end;
    }
    else
    {
        m_pendingBegin = begin < m_pendingBegin ? begin : m_pendingBegin;
        m_pendingEnd = end > m_pendingEnd ? end : m_pendingEnd;
    }
    // Distinct pages touched: writes come in rising order, so a page shared with the last
    // write is not counted twice.
    const uintptr_t firstPage = reinterpret_cast<uintptr_t>(begin) / PageSize();
    const uintptr_t lastPage = (reinterpret_cast<uintptr_t>(end) - 1) / PageSize();
    const uintptr_t from = m_pendingPages != 0 && firstPage <= m_lastPage ? m_lastPage + 1 : firstPage;
    if (lastPage >= from)
        m_pendingPages += lastPage - from + 1;
    m_lastPage = lastPage > m_lastPage || m_pendingPages == 0 ? lastPage : m_lastPage;
    if (m_pendingPages >= kPagesPerHandBack)
        HandBack();
}

void MappedWritePacer::Finish()
{
    if (m_mapping && m_pendingBegin)
        HandBack();
}

void MappedWritePacer::HandBack()
{
    // One call over the whole span: pages in it that were never touched are not resident,
    // and skipping them costs the kernel little.
    m_mapping->Trim(m_pendingBegin, static_cast<uint64_t>(m_pendingEnd - m_pendingBegin));
    m_pendingBegin = m_pendingEnd = nullptr;
    m_pendingPages = 0;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (m_loadCheckedAt == 0 || now - m_loadCheckedAt >= kLoadCheckInterval)
    {
        m_memoryLow = GetMemoryStatus().memoryLoad > kMemoryLoadLimit;
        m_loadCheckedAt = now;
    }
    if (m_memoryLow)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace Voxels
