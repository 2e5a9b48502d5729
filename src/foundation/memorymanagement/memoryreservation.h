#pragma once
// MemoryReservation: bytes of a memory budget held by their owner, travelling with the data
// they pay for. Copies share one record, and the bytes go back to the budget once, when the
// last copy is destroyed. Constructing one on a budget blocks until the budget grants it; a
// request the budget can never grant gives an empty reservation (size 0). A reservation can
// be split (SplitOff: a part on the same budget) or carved (MakeAReservation: a part whose
// bytes return to this reservation, not to the budget). Neither touches the budget's bytes in
// use, and neither takes more than the reservation holds: such a request raises an assertion
// and gives an empty reservation.
//
// Thread safety: copies may be used and destroyed on different threads; the size may be
// split, carved and given back concurrently.

#include <atomic>
#include <cstdint>
#include <memory>

class IMemoryReserverImpl;

// The record shared by all copies of one reservation.
struct MemoryReservationImpl
{
    MemoryReservationImpl(std::shared_ptr<IMemoryReserverImpl> reserver, uint64_t size);
    // Gives what is still held back to the reserver.
    ~MemoryReservationImpl();
    MemoryReservationImpl(const MemoryReservationImpl&) = delete;
    MemoryReservationImpl& operator=(const MemoryReservationImpl&) = delete;

    // Bytes still held.
    std::atomic<uint64_t> m_reservationSize;
    // The budget the bytes came from (kept alive); null for an empty reservation.
    std::shared_ptr<IMemoryReserverImpl> m_reserver;
};

class MemoryReservation
{
public:
    // An empty reservation: size 0, no budget; destroying it releases nothing. A reservation
    // moved from is empty too.
    MemoryReservation();
    // Reserves `bytes` on the budget, blocking until granted; the calling thread shows as
    // Throttled in the profiler meanwhile and as Working afterwards. Empty when the budget
    // refuses the request (or there is no budget).
    MemoryReservation(std::shared_ptr<IMemoryReserverImpl> reserver, uint64_t bytes);

    // A new reservation of `size` bytes on the same budget; this one holds `size` fewer.
    // REQUIRES: size <= GetSize().
    MemoryReservation SplitOff(uint64_t size);
    // A new reservation of `size` bytes carved from this one, which holds `size` fewer until
    // the new reservation's last copy goes. This record stays alive as long as the carved
    // part does. REQUIRES: 0 < size <= GetSize().
    MemoryReservation MakeAReservation(uint64_t size);

    // Bytes this reservation holds now.
    uint64_t GetSize() const;

private:
    explicit MemoryReservation(std::shared_ptr<MemoryReservationImpl> impl) : m_impl(std::move(impl)) {}
    // An empty reservation (default-constructed, refused or moved from) has no record until
    // it is split or carved.
    void EnsureRecord();
    // Subtracts `size` from the record unless it holds less.
    bool Take(uint64_t size);

    // Null stands for the empty record: size 0, no reserver.
    std::shared_ptr<MemoryReservationImpl> m_impl;
};
