/*
 * Maps a time point and a pyramid path to one entry number and keeps three parallel tables under
 * it: file offset, cached raster and stamp. Resize sizes the tables, and the accessors go through
 * CheckedEntry, which lets them answer with zero or a scratch value for an entry outside.
 * WriteBlockIndex and ReadBlockIndex carry the offsets to and from the file, closed by a magic
 * word. TakeOldestCached follows the stamps to move a block out of memory. The three vectors must
 * stay as long as capacity says.
 */
#include "projectfileio/blockindex.h"

#include "projectfileio/minheap.h"

#include "projectfileio/blocksfile.h"

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sblog.h"
#include "sbframework/sbserialise.h"

namespace ProjectIO
{

namespace
{

// Capacities stay below 2^30, so they fit the int32_t field.
constexpr int64_t kMaxCapacity = int64_t(1) << 30;

// (K^(h+1) - 1) / (K - 1), summed level by level in 64 bits; -1 once it exceeds 32 bits.
int64_t IndexNodesPerFrame(int K, int height)
{
    int64_t nodes = 0;
    int64_t levelNodes = 1;
    for (int level = 0; level <= height; ++level)
    {
        nodes += levelNodes;
        if (nodes > INT32_MAX)
            return -1;
        // Saturates instead of multiplying on, so a tall tree cannot overflow 64 bits; the next
        // level's sum then exceeds the limit and gives -1. For K = 8 and height 2 the sum is 1 + 8
        // + 64 = 73.
        levelNodes = levelNodes > INT32_MAX / K ? int64_t(INT32_MAX) + 1 : levelNodes * K;
    }
    return nodes;
}

} // namespace

bool BlockIndex::Resize(int K, int frameCount, int pyramidHeight)
{
    if (K < 2 || pyramidHeight < 0 || frameCount < 0)
        return false;
    const int64_t nodes = IndexNodesPerFrame(K, pyramidHeight);
    // An oversized tree is given the refused capacity, so it fails the check below. For 73 nodes
    // and 10 frames, 730 entries round up to 1024; zero frames still give a table of one entry.
    const int64_t entries = nodes < 0 ? kMaxCapacity : nodes * frameCount;
    int64_t v = 1;
    while (v < entries && v < kMaxCapacity)
        v <<= 1;
    LVASSERT(v < (1 << 30), "Something went wrong, index is too big.");
    if (v >= kMaxCapacity)
        return false;

    // Updated even when the table is already large enough. Entries are not moved, so offsets
    // already stored keep their meaning only while K and the height stay the same.
    nodesPerFrame = static_cast<int32_t>(nodes);
    if (capacity >= v)
        return true;
    Print(LOG_INFO, "Creating index table sized for %llu blocks.", static_cast<unsigned long long>(v));
    // Growing keeps the existing entries; the new ones start with no record, no raster and nothing
    // in memory.
    offsets.resize(static_cast<size_t>(v), 0);
    cachedRasters.resize(static_cast<size_t>(v));
    stamps.resize(static_cast<size_t>(v), STAMP_NOT_IN_MEMORY);
    capacity = static_cast<int32_t>(v);
    return true;
}

int BlockIndex::LinearId(int t, int p) const
{
    return static_cast<int>(static_cast<int64_t>(p) + static_cast<int64_t>(t) * nodesPerFrame);
}

int64_t BlockIndex::CheckedEntry(int t, int p) const
{
    // Computed in 64 bits, and a negative number becomes a huge unsigned one that fails the same
    // bound. Callers keep p below nodesPerFrame: with 73 nodes per frame, (0, 73) is the same
    // entry as (1, 0).
    const int64_t entry = static_cast<int64_t>(p) + static_cast<int64_t>(t) * nodesPerFrame;
    // Every vector is checked too: an index read from a file keeps them in step, but the
    // fields are public.
    const uint64_t size = static_cast<uint64_t>(capacity);
    const uint64_t i = static_cast<uint64_t>(entry);
    LVASSERT(i < size, "Out of index.");
    if (i >= size || i >= offsets.size() || i >= cachedRasters.size() || i >= stamps.size())
        return -1;
    return entry;
}

uint64_t BlockIndex::GetOffset(int t, int p) const
{
    const int64_t entry = CheckedEntry(t, p);
    const uint64_t offset = entry < 0 ? 0 : offsets[static_cast<size_t>(entry)];
    if (offset == 0)
        Print(LOG_ERROR, "Out of order block processing: tried to get offset of block at path %d, but it was zero.", p);
    return offset;
}

// The reference points into the vector, so it must not be held across a Resize that grows the
// table or a ReadBlockIndex.
int64_t& BlockIndex::StampAt(int t, int p)
{
    const int64_t entry = CheckedEntry(t, p);
    if (entry < 0)
    {
        // Reset on each use, so a value written through an earlier scratch reference is not read
        // back as a real stamp.
        m_scratchStamp = STAMP_NOT_IN_MEMORY;
        return m_scratchStamp;
    }
    return stamps[static_cast<size_t>(entry)];
}

Raster& BlockIndex::CachedRasterAt(int t, int p)
{
    const int64_t entry = CheckedEntry(t, p);
    if (entry < 0)
    {
        m_scratchRaster = Raster();
        return m_scratchRaster;
    }
    return cachedRasters[static_cast<size_t>(entry)];
}

// Takes 24 bytes plus 8 for each offset. The position and the magic word come last because
// FindBlockIndex looks for them in the final 12 bytes of the index.
void WriteBlockIndex(SB::FileHandle file, const BlockIndex& index)
{
    SB::Serialise(file, index.capacity);
    SB::Serialise(file, index.nodesPerFrame);
    SB::Serialise(file, static_cast<int32_t>(index.offsets.size()));
    for (const uint64_t offset : index.offsets)
        SB::Serialise(file, offset);
    SB::Serialise(file, index.indexOffset);
    SB::Serialise(file, index.index_magicword);
}

bool ReadBlockIndex(SB::FileHandle file, BlockIndex& index)
{
    const uint64_t position = file.Tell();
    int32_t capacity = 0, nodesPerFrame = 0, count = 0;
    if (file.BytesLeft() < 12)
    {
        Print(LOG_ERROR, "Block index at position %llu is cut short.", static_cast<unsigned long long>(position));
        return false;
    }
    SB::Deserialise(file, capacity);
    SB::Deserialise(file, nodesPerFrame);
    SB::Deserialise(file, count);
    if (count < 0 || capacity < 0 || capacity >= kMaxCapacity || nodesPerFrame <= 0 || count != capacity)
    {
        Print(LOG_ERROR, "Block index at position %llu is damaged (capacity %d, %d entries, %d nodes per frame).",
              static_cast<unsigned long long>(position), capacity, count, nodesPerFrame);
        return false;
    }
    // Checked before the vector is allocated, so a damaged count cannot ask for more memory than
    // the file could fill. The 12 bytes are the index position and the magic word.
    if (file.BytesLeft() < static_cast<uint64_t>(count) * 8 + 12)
    {
        Print(LOG_ERROR, "Block index at position %llu is cut short.", static_cast<unsigned long long>(position));
        return false;
    }
    std::vector<uint64_t> offsets(static_cast<size_t>(count));
    for (uint64_t& offset : offsets)
        SB::Deserialise(file, offset);
    uint64_t indexOffset = 0;
    uint32_t magic = 0;
    SB::Deserialise(file, indexOffset);
    SB::Deserialise(file, magic);
    if (magic != IO_INDEX_TABLE_DONE)
    {
        Print(LOG_ERROR, "Block index at position %llu does not end with its magic word.",
              static_cast<unsigned long long>(position));
        return false;
    }

    // Everything was read into locals up to here, which is what leaves the caller's index
    // unchanged on failure.
    index.offsets = std::move(offsets);
    index.cachedRasters.assign(static_cast<size_t>(count), Raster());
    index.stamps.assign(static_cast<size_t>(count), STAMP_NOT_IN_MEMORY);
    index.capacity = capacity;
    index.nodesPerFrame = nodesPerFrame;
    index.indexOffset = indexOffset;
    index.index_magicword = magic;
    return true;
}

bool BlockIndex::TakeOldestCached(MinHeap& heap, Raster& taken)
{
    uint64_t entry = 0;
    // Ordered by the current stamps, entries no longer in memory (stamped INT64_MAX or
    // INT64_MAX - 1) come last: the top is the oldest block in memory.
    while (heap.PopSmallest(entry))
    {
        // An entry may have left memory after it was put in the heap; popping it has already
        // dropped it, so the search just goes on.
        if (entry >= stamps.size() || !IsCacheStamp(stamps[entry]))
            continue;
        taken = std::move(cachedRasters[entry]);
        // A moved-from raster need not be empty, so the entry is given a fresh one.
        cachedRasters[entry] = Raster();
        stamps[entry] = STAMP_NOT_IN_MEMORY;
        return true;
    }
    return false;
}

} // namespace ProjectIO
