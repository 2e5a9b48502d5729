#pragma once
// IndexList is the growable list of uint32 triangle indices that the volume colliders fill.
// Reset keeps the memory, so a list reused from query to query allocates only when it must
// grow; it doubles but never grows by more than 65536 entries at once. Running out of memory
// (or of the uint32 range) while growing is fatal: the installed failure handler, if any, is
// called and the process is aborted.
//
// Thread safety: none; a list serves one thread at a time.

#include <cstdint>

namespace Collision
{

class IndexList
{
public:
    using GrowthFailureHandler = void (*)();
    static constexpr uint32_t kGrowthFactor = 2;

    IndexList() = default;
    ~IndexList();
    IndexList(const IndexList&) = delete;
    IndexList& operator=(const IndexList&) = delete;

    void Add(uint32_t value);
    void Reset() { count_ = 0; }
    // Frees the memory; capacity and count become 0.
    void Release();

    uint32_t Count() const { return count_; }
    uint32_t Capacity() const { return capacity_; }
    // REQUIRES: i < Count().
    uint32_t operator[](uint32_t i) const { return entries_[i]; }
    const uint32_t* Entries() const { return entries_; }

    // The process-wide handler called before the abort on a failed growth; none by default.
    static void SetGrowthFailureHandler(GrowthFailureHandler handler);
    // The capacity a full list of the given capacity grows to (before the count is considered).
    static uint32_t NextCapacity(uint32_t capacity);

private:
    void Grow(uint32_t needed);

    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
    uint32_t* entries_ = nullptr;
};

} // namespace Collision
