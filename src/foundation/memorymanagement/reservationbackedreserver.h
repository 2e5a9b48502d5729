#pragma once
// A budget that stands for a parent reservation: what is released to it goes back into the
// parent's size. MemoryReservation::MakeAReservation carves reservations on one of these;
// it never grants anything itself and reports no limit or use.
//
// Thread safety: as the parent reservation's record (any thread).

#include <memory>

#include "foundation/memorymanagement/imemoryreserverimpl.h"

struct MemoryReservationImpl;

class ReservationBackedReserver : public IMemoryReserverImpl
{
public:
    explicit ReservationBackedReserver(std::shared_ptr<MemoryReservationImpl> parent) : m_parent(std::move(parent)) {}

    void Reset(std::function<void()>, std::function<void()>) override {}
    bool Reserve(uint64_t) override { return true; }
    void SetLimit(uint64_t) override {}
    // Adds the bytes back to the parent reservation.
    void Release(uint64_t bytes) override;
    uint64_t GetLimit() const override { return 0; }
    uint64_t GetUsed() const override { return 0; }

private:
    std::shared_ptr<MemoryReservationImpl> m_parent;
};
