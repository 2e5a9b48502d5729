/*
 * Draws type ids from one atomic counter, keeping concurrent first uses distinct.
 */
#include "sbframework/eventmanager.h"

#include <atomic>

namespace SB
{

int EventManager::NextTypeID()
{
    static std::atomic<int> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

} // namespace SB
