/*
 * Keeps blocks by voxel offset and level, each with the second it was stored, and a running total
 * of their data bytes. Store adds or replaces an entry and, above the limit, evicts the older
 * part; Lookup judges age at the moment of reading and removes nothing. The total must follow each
 * insertion, replacement and removal, since eviction depends on it alone.
 */
#include "libs/lowtis/sliceblockcache.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace lowtis
{

namespace
{

BlockCoords KeyOf(const libdvid::CompressedBlock& block, int scale)
{
    // Lookup keys must use the same voxel offsets, not block indices. An offset with fewer than
    // three values throws std::out_of_range.
    const std::vector<int>& offset = block.get_offset();
    return BlockCoords{offset.at(0), offset.at(1), offset.at(2), scale};
}

} // namespace

SliceBlockCache::SliceBlockCache()
    : m_clock([]
              {
                  return int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
              })
{
    m_entries.max_load_factor(1.0f);
    m_entries.rehash(8);
}

bool SliceBlockCache::Lookup(const BlockCoords& key, libdvid::CompressedBlock& block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return false;
    // With an expiry of 120, age 119 is a hit and 120 a miss; 0 switches expiry off. The
    // comparison is unsigned, so a stamp in the future, after the clock was set back, counts as
    // expired.
    if (m_expirySeconds != 0 && uint64_t(m_clock() - found->second.stamp) >= m_expirySeconds)
        return false;
    block = found->second.block;
    return true;
}

void SliceBlockCache::Store(const libdvid::CompressedBlock& block, int scale)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const BlockCoords key = KeyOf(block, scale);
    const int64_t now = m_clock();
    if (block.get_data())
        m_byteTotal += block.get_data()->length();
    const auto found = m_entries.find(key);
    if (found != m_entries.end())
    {
        if (found->second.block.get_data())
            m_byteTotal -= found->second.block.get_data()->length();
        found->second.block = block;
        found->second.stamp = now;
    }
    else
        m_entries.emplace(key, Entry{block, now});

    // A megabyte is 1,000,000 bytes and the division truncates: a limit of 1000 is exceeded from
    // 1,001,000,000 bytes on.
    if (m_byteTotal / 1000000 > m_maxMegabytes)
    {
        std::vector<int64_t> stamps;
        stamps.reserve(m_entries.size());
        for (const auto& entry : m_entries)
            stamps.push_back(entry.second.stamp);
        // Stamps 10, 20, 30 and 40 give the middle 30, so 10 and 20 go. If all stamps are equal,
        // nothing goes.
        const auto middle = stamps.begin() + std::ptrdiff_t(stamps.size() / 2);
        std::nth_element(stamps.begin(), middle, stamps.end());
        EvictOlderThanLocked(*middle);
    }
}

void SliceBlockCache::SetMaxMegabytes(uint64_t megabytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Evicts nothing itself; the next Store applies the new limit.
    m_maxMegabytes = megabytes;
}

void SliceBlockCache::SetExpirySeconds(int seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_expirySeconds = uint64_t(int64_t(seconds));
}

void SliceBlockCache::EvictOlderThan(int64_t stamp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    EvictOlderThanLocked(stamp);
}

// REQUIRES: the caller holds m_mutex. Store evicts while holding it, and locking this
// non-recursive mutex again would be undefined.
void SliceBlockCache::EvictOlderThanLocked(int64_t stamp)
{
    for (auto entry = m_entries.begin(); entry != m_entries.end();)
    {
        if (entry->second.stamp < stamp)
        {
            if (entry->second.block.get_data())
                m_byteTotal -= entry->second.block.get_data()->length();
            entry = m_entries.erase(entry);
        }
        else
            ++entry;
    }
}

void SliceBlockCache::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

size_t SliceBlockCache::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Expired entries that are not yet evicted count too.
    return m_entries.size();
}

uint64_t SliceBlockCache::ByteTotal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_byteTotal;
}

} // namespace lowtis
