#include "fuzzsupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Every fuzz test shares this program, so the replacement of operator new below sees each
// of them: it records the largest request, and the tests compare it with the limit. Every
// plain, array and nothrow form is replaced so that allocation and release always pair up
// (the sanitizer checks that they do).
namespace
{
std::atomic<size_t> g_largestAllocation{0};

// Null for a request beyond the limit: refused instead of committing gigabytes, and the
// test reports the size it saw.
void* Allocate(size_t size) noexcept
{
    size_t largest = g_largestAllocation.load(std::memory_order_relaxed);
    while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size))
    {
    }
    if (size > Fuzz::kAllocationLimit)
        return nullptr;
    return std::malloc(size ? size : 1);
}
} // namespace

size_t Fuzz::LargestAllocation()
{
    return g_largestAllocation.load();
}

void Fuzz::ResetLargestAllocation()
{
    g_largestAllocation = 0;
}

void* operator new(size_t size)
{
    if (void* memory = Allocate(size))
        return memory;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    if (void* memory = Allocate(size))
        return memory;
    throw std::bad_alloc();
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

// These pair with the malloc above; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
