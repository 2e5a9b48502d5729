#pragma once
// ProjectIO::BlockIndex is the in-memory block index of a blocks file: per entry (time point,
// pyramid path) the file position of the entry's newest record, the block held in memory for
// it and its cache stamp. Entry i of (time point t, path p) is p + t * nodesPerFrame. Only
// capacity, nodesPerFrame, the offsets, indexOffset and index_magicword are stored in the
// file (WriteBlockIndex, ReadBlockIndex); the cached rasters and stamps live in memory.
//
// Thread safety: none of its own; the project implementation that owns an index guards it.

#include <cstdint>
#include <vector>

#include "foundation/voxels/raster.h"
#include "projectfileio/blocksfile.h"

class MinHeap;

namespace ProjectIO
{

// Cache states of an entry's stamp; any other value is the load order of a block in memory.
constexpr int64_t STAMP_NOT_IN_MEMORY = INT64_MAX;
constexpr int64_t STAMP_LOADING = INT64_MAX - 1;

// Whether a stamp is a load order, that is, the entry's block is in memory.
inline bool IsCacheStamp(int64_t stamp)
{
    return stamp != STAMP_NOT_IN_MEMORY && stamp != STAMP_LOADING;
}

struct BlockIndex
{
    std::vector<uint64_t> offsets;     // file position of each entry's record, 0 when none
    std::vector<Raster> cachedRasters; // the block held in memory, or an empty raster
    std::vector<int64_t> stamps;       // cache state of each entry
    int32_t nodesPerFrame = 0;
    int32_t capacity = 0;
    uint64_t indexOffset = 0; // position of the table in the file, 0 while none was written
    uint32_t index_magicword = IO_INDEX_TABLE_DONE;

    // Sizes the index for a K-ary tree of the given height and frame count: nodesPerFrame
    // becomes (K^(h+1) - 1) / (K - 1), and the capacity the smallest power of two at least
    // nodesPerFrame * frameCount. The table never shrinks. A capacity of 2^30 entries or more
    // raises "Something went wrong, index is too big." and leaves the index as it was, as
    // does an order K below 2. Returns whether the index now has the requested shape.
    bool Resize(int K, int frameCount, int pyramidHeight);

    // The entry number p + t * nodesPerFrame.
    int LinearId(int t, int p) const;
    // The stored file position; a zero position is logged as out-of-order processing.
    uint64_t GetOffset(int t, int p) const;
    // The entry's stamp and cached raster. An entry outside the capacity raises "Out of
    // index." and yields a scratch value that belongs to no entry.
    int64_t& StampAt(int t, int p);
    Raster& CachedRasterAt(int t, int p);
    // The entry of (t, p) when it is inside the table; -1 after reporting "Out of index.".
    int64_t CheckedEntry(int t, int p) const;

    // Moves the oldest block in memory out of the index into `taken` (its entry becomes not
    // in memory); false when no entry is in memory. The heap holds the entries in memory,
    // ordered by these stamps; entries it names that left memory meanwhile are dropped. The
    // caller holds the lock that guards the index and releases the raster's bytes after
    // letting go of it.
    bool TakeOldestCached(MinHeap& heap, Raster& taken);

private:
    int64_t m_scratchStamp = STAMP_NOT_IN_MEMORY;
    Raster m_scratchRaster;
};

// Writes capacity, nodesPerFrame, the number of offsets, every offset, indexOffset and the
// magic word. A failed word is reported through the assertion facility ("IO Error").
void WriteBlockIndex(SB::FileHandle file, const BlockIndex& index);
// Reads a table written that way. Refused (false, logged, index unchanged) when the table
// does not fit the bytes left in the file, its count differs from its capacity, a figure is
// out of range or the magic word is wrong. On success the cached rasters are empty and the
// stamps STAMP_NOT_IN_MEMORY, one per entry.
bool ReadBlockIndex(SB::FileHandle file, BlockIndex& index);

} // namespace ProjectIO
