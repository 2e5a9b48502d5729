/*
 * Growable uint32 array: Add stores in place until the count meets the capacity, then Grow moves
 * the entries to a larger block. A failed growth ends the process, so callers get no error to
 * check.
 */
#include "collision/indexlist.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Collision
{

namespace
{

std::atomic<IndexList::GrowthFailureHandler> growthFailureHandler{nullptr};

[[noreturn]] void GrowthFailed()
{
    if (auto handler = growthFailureHandler.load())
        handler();
    std::abort();
}

} // namespace

IndexList::~IndexList()
{
    Release();
}

void IndexList::Release()
{
    delete[] entries_;
    entries_ = nullptr;
    capacity_ = 0;
    count_ = 0;
}

void IndexList::SetGrowthFailureHandler(GrowthFailureHandler handler)
{
    growthFailureHandler.store(handler);
}

uint32_t IndexList::NextCapacity(uint32_t capacity)
{
    if (capacity == 0)
        return 2;
    const uint32_t grown = capacity * kGrowthFactor;
    // From a capacity of 2^31 doubling wraps to a smaller value: 2147483648 gives 0. Such lists
    // grow by 65536 instead, stopping at the uint32 maximum.
    if (grown <= capacity)
        return capacity < 4294901760u ? capacity + 65536u : 4294967295u;
    if (grown - capacity > 65536u)
        return capacity + 65536u;
    return grown;
}

void IndexList::Add(uint32_t value)
{
    if (count_ == capacity_)
        Grow(1);
    entries_[count_++] = value;
}

void IndexList::Grow(uint32_t needed)
{
    // Summed in 64 bits so that an overflow shows; past this check the 32-bit sums below cannot
    // wrap.
    if (uint64_t(count_) + needed > 0xFFFFFFFFull)
        GrowthFailed();
    uint32_t capacity = NextCapacity(capacity_);
    if (capacity < count_ + needed)
        capacity = count_ + needed;
    auto* entries = new (std::nothrow) uint32_t[capacity];
    if (entries == nullptr)
        GrowthFailed();
    if (count_ != 0)
        std::memcpy(entries, entries_, count_ * sizeof(uint32_t));
    delete[] entries_;
    entries_ = entries;
    capacity_ = capacity;
}

} // namespace Collision
