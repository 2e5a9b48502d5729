#pragma once
// The machine's and the process's memory figures, as the engine's memory status and budget
// need them (Linux stands in for the global and process memory status of Windows).
//
// Physical memory is what this process may use: the machine's RAM (/proc/meminfo), capped by
// the memory limit of the control group the process runs in, so that a budget sized from it
// fits a container. Available memory is what can be had without swapping (MemAvailable),
// capped by the room left under that limit (its usage minus inactive file cache).
//
// Thread safety: every function may be called from any thread; nothing is cached.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace SB::Platform
{

struct MemoryFigures
{
    uint64_t totalPhysical = 0;     // bytes
    uint64_t availablePhysical = 0; // bytes
    uint64_t totalSwap = 0;         // bytes
    uint64_t freeSwap = 0;          // bytes
    uint64_t totalAddressSpace = 0; // bytes of user address space, capped by RLIMIT_AS
    uint64_t usedAddressSpace = 0;  // bytes mapped by this process (VmSize)
};

// The current figures. Never fails: a figure that cannot be read stays 0.
MemoryFigures QueryMemoryFigures();

// The bytes of memory that this process alone holds: its anonymous resident pages (heap,
// stacks, private mappings) plus their swapped-out part. Pages reserved but never touched
// are not counted (Linux commits them lazily). 0 when it cannot be read.
uint64_t QueryProcessPrivateBytes();

// A cgroup's memory limit and the part of it in use that cannot simply be reclaimed.
struct CgroupMemory
{
    uint64_t limit = 0; // bytes
    uint64_t used = 0;  // bytes: usage minus inactive file cache
};

// The memory limit of the cgroup described by the text of /proc/self/cgroup, read below the
// cgroup file system root (normally "/sys/fs/cgroup"; cgroup v2 at the root or under
// "unified", v1 under "memory"). The process's own group is looked up first, then the root's
// files (a cgroup namespace shows the group as the root). Nothing when no limit is set.
std::optional<CgroupMemory> ReadCgroupMemory(const std::string& cgroupRoot, std::string_view selfCgroupText);

// The number after "key" at the start of a line of a /proc or cgroup text ("MemTotal:  12 kB",
// "inactive_file 4096"); a value stated in kB is returned in bytes. Nothing when the key is
// absent or its value is not a number.
std::optional<uint64_t> FindMemoryField(std::string_view text, std::string_view key);

// Lets the C library keep memory this process frees for its next allocations instead of
// handing it back to the system at once: up to 256 MiB at the top of the heap, and blocks
// below 32 MiB taken from the heap rather than mapped one by one. A drawing process frees and
// allocates large buffers every frame (the software rasteriser's vertex and bin buffers, the
// engine's per-frame copies); returned each time, the next frame faults every page in again,
// which cost more than the draw itself. Larger blocks are still mapped and returned when
// freed. Done once per process; the GL entry-point loader calls it.
void KeepFreedMemoryForReuse();

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages
// when they are first touched. A reader about to fill a fresh buffer of tens of megabytes
// otherwise takes one page fault per 4 KiB, which cost more than the filling itself. Only a
// hint: nothing changes where the system does not offer huge pages, and only whole huge pages
// inside the buffer are advised (a buffer holding none is left alone).
void AdviseHugePages(void* data, size_t bytes);

// Memory for a list of a few megabytes that is filled once and kept: from 2 MiB on, a mapping
// of its own in whole huge pages (a block from the C library's heap shares its huge pages with
// its neighbours, which have mostly touched them in small pages first); below, the C++ heap.
// Throws std::bad_alloc when the memory cannot be had. FreeLargeList takes the same size.
void* AllocateLargeList(size_t bytes);
void FreeLargeList(void* data, size_t bytes) noexcept;

// A standard allocator over AllocateLargeList, for a std::vector that holds a large table's
// values.
template <typename T> struct LargeListAllocator
{
    using value_type = T;
    LargeListAllocator() = default;
    template <typename U> LargeListAllocator(const LargeListAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateLargeList(n * sizeof(T))); }
    void deallocate(T* data, size_t n) noexcept { FreeLargeList(data, n * sizeof(T)); }
    template <typename U> bool operator==(const LargeListAllocator<U>&) const noexcept { return true; }
};

} // namespace SB::Platform
