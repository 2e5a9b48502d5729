#include "sbframework/sbfilesystem/memoryfile.h"

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

bool MemoryFileBase::Read(void* buffer, uint64_t count, uint64_t* countRead) const
{
    const uint64_t available = m_position < m_size ? m_size - m_position : 0;
    const uint64_t copied = count <= available ? count : available;
    if (copied > 0)
        std::memcpy(buffer, m_data + m_position, copied);
    // A short read leaves the position at the end, as a stream at end of file would.
    m_position = copied == count ? m_position + count : m_size;
    if (countRead)
        *countRead = copied;
    return copied == count;
}

bool MemoryFileBase::WriteWithinSize(const void* data, uint64_t count)
{
    if (!m_data || count > m_size || m_position > m_size - count)
        return false;
    if (count > 0)
        std::memcpy(m_data + m_position, data, count);
    m_position += count;
    return true;
}

namespace
{

// A block no allocator can give is refused here, without asking for it.
uint8_t* AllocateZeroed(uint64_t size)
{
    if (size > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max()))
        return nullptr;
    return static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1));
}

} // namespace

MemoryFileCopy::MemoryFileCopy(const void* bytes, uint64_t size) : MemoryFileBase(AllocateZeroed(size), size)
{
    // The size may come from an archive's directory: an impossible size leaves the file
    // invalid and empty rather than ending the process.
    if (!m_data)
        m_size = 0;
    else if (bytes && size > 0)
        std::memcpy(m_data, bytes, size);
}

MemoryFileCopy::~MemoryFileCopy()
{
    std::free(m_data);
}

MemoryFileAppenable::MemoryFileAppenable()
    : MemoryFileBase(static_cast<uint8_t*>(std::malloc(50)), 0), m_capacity(m_data ? 50 : 0)
{
}

MemoryFileAppenable::MemoryFileAppenable(void* block, uint64_t size)
    : MemoryFileBase(static_cast<uint8_t*>(block), block ? size : 0), m_capacity(m_size)
{
}

MemoryFileAppenable::~MemoryFileAppenable()
{
    std::free(m_data);
}

bool MemoryFileAppenable::Reserve(uint64_t capacity)
{
    if (capacity <= m_capacity)
        return true;
    void* grown = std::realloc(m_data, capacity);
    if (!grown)
        return false;
    m_data = static_cast<uint8_t*>(grown);
    m_capacity = capacity;
    return true;
}

bool MemoryFileAppenable::Write(const void* data, uint64_t count)
{
    if (count > std::numeric_limits<uint64_t>::max() - m_position)
        return false;
    const uint64_t end = m_position + count;
    if (end >= m_size)
    {
        if (m_capacity < end + 1)
        {
            if (end >= (uint64_t(1) << 63))
                return false;
            const uint64_t capacity = std::bit_ceil(end + 1);
            void* grown = std::realloc(m_data, capacity);
            if (!grown)
                return false;
            m_data = static_cast<uint8_t*>(grown);
            m_capacity = capacity;
        }
        // A write after a seek past the end must not expose stale heap bytes in the gap.
        if (m_position > m_size)
            std::memset(m_data + m_size, 0, m_position - m_size);
        m_size = end;
    }
    if (count > 0)
        std::memcpy(m_data + m_position, data, count);
    m_position = end;
    return true;
}

MemoryFileNoCopy::MemoryFileNoCopy(const void* block, uint64_t size)
    : MemoryFileBase(static_cast<uint8_t*>(const_cast<void*>(block)), size), m_writable(false)
{
}

MemoryFileNoCopy::MemoryFileNoCopy(void* block, uint64_t size)
    : MemoryFileBase(static_cast<uint8_t*>(block), size), m_writable(true)
{
}

bool MemoryFileNoCopy::Write(const void* data, uint64_t count)
{
    return m_writable && WriteWithinSize(data, count);
}
