/*
 * Answers how much video memory is free from two process-wide atomics: an installed query, which
 * is asked first, and a count of held bytes, which is set against the caller's budget.
 */
#include "platform/videomemory.h"

#include <atomic>

namespace SB::Platform
{

namespace
{

std::atomic<VendorVideoMemoryQuery> g_vendorQuery{nullptr};
std::atomic<int64_t> g_heldBytes{0};

} // namespace

void SetVendorVideoMemoryQuery(VendorVideoMemoryQuery query)
{
    g_vendorQuery.store(query);
}

void AddHeldVideoMemory(int64_t bytes)
{
    // A failed exchange reloads current, so the sum and its clamp at zero are worked out again
    // from the fresh count.
    int64_t current = g_heldBytes.load();
    int64_t next = 0;
    do
    {
        next = current + bytes;
        if (next < 0)
            next = 0;
    } while (!g_heldBytes.compare_exchange_weak(current, next));
}

uint64_t GetHeldVideoMemory()
{
    return static_cast<uint64_t>(g_heldBytes.load());
}

int64_t QueryFreeVideoMemoryKB(uint64_t budgetBytes)
{
    if (const VendorVideoMemoryQuery query = g_vendorQuery.load())
    {
        int64_t freeKilobytes = 0;
        if (query(freeKilobytes) && freeKilobytes >= 0)
            return freeKilobytes;
    }
    const uint64_t held = GetHeldVideoMemory();
    // Comparing first keeps the unsigned subtraction from wrapping; a budget of 1048576 with
    // 524288 held gives 512.
    return held >= budgetBytes ? 0 : static_cast<int64_t>((budgetBytes - held) / 1024);
}

} // namespace SB::Platform
