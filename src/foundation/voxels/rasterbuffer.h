#pragma once
// Voxel buffers behind Raster: heap buffers, buffers that are views of a file mapping, and
// the pacing of bulk writes into a mapped buffer. Internal to the voxels component.
//
// Thread safety: the allocation functions may be called from any thread (the few large heap
// buffers kept for reuse are shared under a lock); a MappedWritePacer belongs to one writer.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/filemapping.h"

namespace Voxels
{

// A new heap buffer of `size` bytes, zero-filled (or left as it comes). Null for size 0. A
// buffer of a megabyte or more may be one released a moment ago (of the same size) and kept
// for reuse.
std::shared_ptr<uint8_t[]> AllocateZeroed(uint64_t size);
std::shared_ptr<uint8_t[]> AllocateUninitialised(uint64_t size);

// A buffer that is the view of a file mapping; the mapping (view, file, and the file itself
// when it is to be deleted) goes with the buffer's last owner. Null when the mapping cannot
// be made (see *error).
std::shared_ptr<uint8_t[]> MapScratchFile(const std::string& path, uint64_t size,
                                          SB::Platform::FileMappingError* error);

// The mapping behind a buffer made by MapScratchFile, or null for any other buffer.
const SB::Platform::FileMapping* GetMapping(const std::shared_ptr<uint8_t[]>& buffer);

// Drops the pages of [begin, begin + length) from resident memory when the buffer is a file
// mapping; does nothing for a heap buffer (whose pages would be lost, not written back).
void TrimMappedBuffer(const std::shared_ptr<uint8_t[]>& buffer, const uint8_t* begin, uint64_t length);

// Paces many small writes into a mapped buffer: the written ranges are collected and handed
// back to the file about every megabyte of touched pages, and while physical memory is more
// than 95 percent in use the writer yields 10 ms after each hand-back, so that the pages can
// drain to the file instead of filling memory. The memory load is read at most every 5 ms.
// Finish (or destruction) hands back what is left. For a heap buffer it does nothing.
class MappedWritePacer
{
public:
    explicit MappedWritePacer(const std::shared_ptr<uint8_t[]>& buffer);
    ~MappedWritePacer() { Finish(); }
    MappedWritePacer(const MappedWritePacer&) = delete;
    MappedWritePacer& operator=(const MappedWritePacer&) = delete;

    // Records that [begin, begin + length) was just written. Writes come in rising address
    // order (rows within slices).
    void Written(const uint8_t* begin, uint64_t length);
    void Finish();

private:
    void HandBack();

    const SB::Platform::FileMapping* m_mapping;
    const uint8_t* m_pendingBegin = nullptr;
    const uint8_t* m_pendingEnd = nullptr;
    uint64_t m_pendingPages = 0;
    uintptr_t m_lastPage = 0; // the last page counted, so that rows sharing a page count once
    int64_t m_loadCheckedAt = 0;
    bool m_memoryLow = false;
};

} // namespace Voxels
