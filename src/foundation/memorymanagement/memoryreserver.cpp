/*
 * Forwards calls to one shared DefaultMemoryReserverImpl, created with the owner's callbacks in
 * the constructor. Its limit starts at 0, so requests wait until SetLimit is called, which also
 * keeps the profiler's figure in step.
 */
#include "foundation/memorymanagement/memoryreserver.h"

#include "foundation/memorymanagement/defaultmemoryreserverimpl.h"
#include "profiler/profiler.h"

MemoryReserver::MemoryReserver(std::function<void()> purge, std::function<void()> freeMemory)
    : m_impl(std::make_shared<DefaultMemoryReserverImpl>())
{
    m_impl->Reset(std::move(purge), std::move(freeMemory));
}

MemoryReservation MemoryReserver::Reserve(uint64_t bytes) const
{
    return MemoryReservation(m_impl, bytes);
}

void MemoryReserver::SetLimit(uint64_t bytes)
{
    m_impl->SetLimit(bytes);
    Profiler::Instance().SetMemoryLimit(bytes);
}

uint64_t MemoryReserver::GetLimit() const
{
    return m_impl->GetLimit();
}

uint64_t MemoryReserver::GetUsed() const
{
    return m_impl->GetUsed();
}
