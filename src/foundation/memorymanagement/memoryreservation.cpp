/*
 * Moves reserved bytes between shared records with atomic arithmetic. A budget grant creates the
 * first record; splitting or carving subtracts from one record and creates another of the same
 * size, so the sum held stays equal to the grant. When a record dies, its remaining bytes go to
 * its reserver, which is either the budget or, for a carved part, the parent record.
 */
#include "foundation/memorymanagement/memoryreservation.h"

#include "foundation/memorymanagement/reservationbackedreserver.h"
#include "profiler/profiler.h"
#include "sbframework/sbassert.h"

MemoryReservationImpl::MemoryReservationImpl(std::shared_ptr<IMemoryReserverImpl> reserver, uint64_t size)
    : m_reservationSize(size), m_reserver(std::move(reserver))
{
}

MemoryReservationImpl::~MemoryReservationImpl()
{
    const uint64_t size = m_reservationSize.load();
    if (size != 0 && m_reserver)
        m_reserver->Release(size);
}

// Carving 30 from 100 leaves the parent at 70, and this call brings it back to 100. Holding
// m_parent keeps that record alive until then.
void ReservationBackedReserver::Release(uint64_t bytes)
{
    m_parent->m_reservationSize.fetch_add(bytes);
}

MemoryReservation::MemoryReservation() = default;

MemoryReservation::MemoryReservation(std::shared_ptr<IMemoryReserverImpl> reserver, uint64_t bytes)
{
    bool granted = false;
    if (reserver)
    {
        Profiler& profiler = Profiler::Instance();
        const uint32_t thread = Profiler::CurrentThreadId();
        profiler.SetThreadState(thread, Profiler::THREAD_THROTTLED);
        granted = reserver->Reserve(bytes);
        profiler.SetThreadState(thread, Profiler::THREAD_WORKING);
    }
    if (granted)
        m_impl = std::make_shared<MemoryReservationImpl>(std::move(reserver), bytes);
}

uint64_t MemoryReservation::GetSize() const
{
    return m_impl ? m_impl->m_reservationSize.load() : 0;
}

void MemoryReservation::EnsureRecord()
{
    if (!m_impl)
        m_impl = std::make_shared<MemoryReservationImpl>(nullptr, 0);
}

bool MemoryReservation::Take(uint64_t size)
{
    uint64_t held = m_impl->m_reservationSize.load();
    // A failed exchange reloads held, so the size check runs again on the fresh value. If two
    // threads each take 60 from 100, one succeeds and the other sees 40 and gets false.
    do
    {
        if (size > held)
            return false;
    } while (!m_impl->m_reservationSize.compare_exchange_weak(held, held - size));
    return true;
}

MemoryReservation MemoryReservation::SplitOff(uint64_t size)
{
    EnsureRecord();
    LVASSERT(m_impl->m_reservationSize != 0 || size == 0, "Uninitialized MemoryReservation was used!");
    if (!Take(size))
    {
        LVASSERT(size <= m_impl->m_reservationSize, "A reservation cannot give more bytes than it holds.");
        return MemoryReservation();
    }
    // Splitting a carved part passes on its parent-backed reserver, so these bytes also return to
    // the parent.
    return MemoryReservation(std::make_shared<MemoryReservationImpl>(m_impl->m_reserver, size));
}

MemoryReservation MemoryReservation::MakeAReservation(uint64_t size)
{
    EnsureRecord();
    LVASSERT(m_impl->m_reservationSize != 0, "Uninitialized MemoryReservation was used!");
    if (!Take(size))
    {
        LVASSERT(size <= m_impl->m_reservationSize, "Initial reservation happened to be not enough.");
        return MemoryReservation();
    }
    return MemoryReservation(
        std::make_shared<MemoryReservationImpl>(std::make_shared<ReservationBackedReserver>(m_impl), size));
}
