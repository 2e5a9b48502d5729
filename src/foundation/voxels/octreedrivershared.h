#pragma once
// The part of an OctreeDriver that the project's block readers reach from their threads: the
// selection snapshot that decides whether a queued read is still wanted, the missing-block
// count that a dropped read lowers, and the generation of the Update whose requests that
// count holds. Shared by the driver and every callback it hands out, so a callback that runs
// after the driver is gone finds it marked and drops its read.
//
// Thread safety: the snapshot pointer is swapped under the mutex; the rest is atomic.

#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/voxels/octreedriver.h"

struct OctreeDriver::Shared
{
    std::mutex mutex;
    std::shared_ptr<const SelectionState> snapshot;
    std::atomic<int> missing{0};
    std::atomic<int64_t> generation{0};
    std::atomic<bool> driverGone{false};

    std::shared_ptr<const SelectionState> Snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return snapshot;
    }

    void Publish(std::shared_ptr<const SelectionState> state)
    {
        std::lock_guard<std::mutex> lock(mutex);
        snapshot = std::move(state);
    }

    // One fewer missing block, never below zero.
    void DropOneMissing()
    {
        int current = missing.load();
        while (current > 0 && !missing.compare_exchange_weak(current, current - 1))
        {
        }
    }
};
