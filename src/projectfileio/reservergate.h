#pragma once
// ProjectIO::ReserverGate lets a project's memory budget call back into the project (to
// update its limit, to evict a block) without owning it: a callback must never become the
// project's last owner, for it would then be destroyed on whichever thread is reserving,
// possibly one of its own workers. The project closes the gate in its close sequence; Close
// waits for callbacks already inside, and later callbacks do nothing.
//
// Thread safety: every member may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>

#include "foundation/memorymanagement/memoryreserver.h"

namespace ProjectIO
{

class ReserverGate
{
public:
    // The gate calls `update` before every reservation and `purge` while one waits.
    ReserverGate(std::function<void()> update, std::function<void()> purge)
        : m_update(std::move(update)), m_purge(std::move(purge))
    {
    }

    // A new budget of that limit whose callbacks pass through the gate.
    static MemoryReserver MakeReserver(const std::shared_ptr<ReserverGate>& gate, uint64_t limit)
    {
        MemoryReserver reserver([gate] { gate->Call(true); }, [gate] { gate->Call(false); });
        reserver.SetLimit(limit);
        return reserver;
    }

    void Close()
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_open = false;
    }

private:
    void Call(bool update)
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if (m_open)
            (update ? m_update : m_purge)();
    }

    std::shared_mutex m_mutex;
    bool m_open = true;
    const std::function<void()> m_update;
    const std::function<void()> m_purge;
};

} // namespace ProjectIO
