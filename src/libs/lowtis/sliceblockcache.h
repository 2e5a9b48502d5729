#pragma once
// SliceBlockCache: a size-bounded, time-stamped map from block key (voxel offset of the
// block's first voxel and the resolution level) to a CompressedBlock, shared by the slice
// fetcher's threads. Blocks without data are kept too (the server has none there). An entry
// older than the expiry reads as absent but stays until evicted. When a Store takes the
// total of the data lengths above the bound, every entry older than the median stamp goes;
// stamps are whole seconds, so entries of one second are never split.
//
// Thread safety: every operation holds the cache's mutex for its whole run; any thread may
// call any operation.

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "libs/libdvid-cpp/compressedblock.h"

namespace lowtis
{

struct BlockCoords
{
    int x = 0, y = 0, z = 0, scale = 0;
    bool operator==(const BlockCoords& other) const = default;
};

struct BlockCoordsHash
{
    size_t operator()(const BlockCoords& key) const
    {
        uint64_t h = uint32_t(key.x);
        h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(key.y);
        h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(key.z);
        h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(key.scale);
        return size_t(h ^ (h >> 29));
    }
};

class SliceBlockCache
{
public:
    // Seconds of the clock the stamps are taken from.
    using Clock = std::function<int64_t()>;

    SliceBlockCache();

    // True when a present, unexpired entry was copied into block.
    bool Lookup(const BlockCoords& key, libdvid::CompressedBlock& block);
    void Store(const libdvid::CompressedBlock& block, int scale);
    void SetMaxMegabytes(uint64_t megabytes);
    void SetExpirySeconds(int seconds);
    // Removes every entry stamped strictly before stamp.
    void EvictOlderThan(int64_t stamp);

    // For tests: the clock (default: the system clock in whole seconds).
    void SetClock(Clock clock);
    size_t Count() const;
    uint64_t ByteTotal() const;

private:
    struct Entry
    {
        libdvid::CompressedBlock block;
        int64_t stamp;
    };
    void EvictOlderThanLocked(int64_t stamp);

    mutable std::mutex m_mutex;
    std::unordered_map<BlockCoords, Entry, BlockCoordsHash> m_entries;
    uint64_t m_maxMegabytes = 2000;
    uint64_t m_byteTotal = 0;
    uint64_t m_expirySeconds = 0;
    Clock m_clock;
};

} // namespace lowtis
