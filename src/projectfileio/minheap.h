#pragma once
// MinHeap is an indexed min-heap of entry numbers (block-index entries, octree node ids)
// ordered by an external vector of 64-bit keys: the entry on top is the one whose key is
// smallest. Caches push an entry when its block enters memory and take the top when memory
// must be freed, so the block evicted is the one with the oldest stamp.
//
// The keys live outside the heap and change while entries sit in it (a block is stamped
// again when it is used), so the heap order is only trusted after RebuildOrder; PopSmallest
// rebuilds and pops in one step.
//
// Thread safety: every operation takes the heap's own mutex. The keys are read under that
// mutex only, so whoever writes the keys must also keep them stable while a heap operation
// runs (the project's block cache holds its cache lock around every heap call; lock order:
// the owner's lock, then the heap's).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "sbframework/sbassert.h"

class MinHeap
{
public:
    // A heap ordered by `values` (which must outlive it); null orders nothing until
    // SetValues.
    explicit MinHeap(const std::vector<int64_t>* values = nullptr) : m_values(values) {}

    // Points the heap at another key vector; the entries stay.
    void SetValues(const std::vector<int64_t>* values)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values = values;
    }

    // Inserts an entry and moves it up while its key is smaller than its parent's. An entry
    // that has no key is reported ("Invalid position") and not inserted.
    void Push(uint64_t x)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        static const std::vector<int64_t> noValues;
        const std::vector<int64_t>* values = m_values ? m_values : &noValues;
        LVASSERT(x < values->size(), "Invalid position");
        if (x >= values->size())
            return;
        m_heap.push_back(x);
        SiftUpLocked(m_heap.size() - 1);
    }

    // Restores the heap order downwards from a position.
    void SiftDown(size_t position)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SiftDownLocked(position);
    }

    // Re-establishes the order from the current keys (bottom-up heap construction).
    void RebuildOrder()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        RebuildOrderLocked();
    }

    // Removes the top entry (the last entry moves to the top and sifts down). False when the
    // heap is empty.
    bool Pop(uint64_t& top)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return PopLocked(top);
    }

    // RebuildOrder and Pop under one lock: the entry with the smallest key right now.
    bool PopSmallest(uint64_t& top)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        RebuildOrderLocked();
        return PopLocked(top);
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heap.clear();
    }

    size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heap.size();
    }

private:
    int64_t Key(size_t position) const
    {
        const uint64_t x = m_heap[position];
        return x < m_values->size() ? (*m_values)[x] : INT64_MAX;
    }

    void SiftUpLocked(size_t position)
    {
        while (position > 0)
        {
            const size_t parent = (position - 1) / 2;
            if (!(Key(position) < Key(parent)))
                break;
            std::swap(m_heap[position], m_heap[parent]);
            position = parent;
        }
    }

    void SiftDownLocked(size_t position)
    {
        if (!m_values)
            return;
        const size_t count = m_heap.size();
        for (;;)
        {
            const size_t left = 2 * position + 1;
            if (left >= count)
                return;
            // A tie keeps the earlier position.
            size_t smallest = Key(left) < Key(position) ? left : position;
            if (left + 1 < count && Key(left + 1) < Key(smallest))
                smallest = left + 1;
            if (smallest == position)
                return;
            std::swap(m_heap[position], m_heap[smallest]);
            position = smallest;
        }
    }

    void RebuildOrderLocked()
    {
        if (!m_values)
            return;
        for (size_t i = m_heap.size() / 2; i-- > 0;)
            SiftDownLocked(i);
    }

    bool PopLocked(uint64_t& top)
    {
        if (m_heap.empty())
            return false;
        top = m_heap.front();
        m_heap.front() = m_heap.back();
        m_heap.pop_back();
        if (!m_heap.empty())
            SiftDownLocked(0);
        return true;
    }

    mutable std::mutex m_mutex;
    std::vector<uint64_t> m_heap;
    const std::vector<int64_t>* m_values;
};
