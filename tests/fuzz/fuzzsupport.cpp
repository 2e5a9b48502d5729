#include "fuzzsupport.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// Every fuzz test shares this program, so the replacement of operator new below sees each
// of them: it records the largest request, and the tests compare it with the limit. Every
// plain, array and nothrow form is replaced so that allocation and release always pair up
// (the sanitizer checks that they do). The parsers also take blocks from the C allocator
// (a zip entry's content comes from calloc): the program is linked with the linker's
// --wrap for malloc, calloc and realloc, so those requests pass through the same guard.
namespace
{
std::atomic<size_t> g_largestAllocation{0};

// Notes the request; false when it is beyond the limit.
bool Admit(size_t size) noexcept
{
    size_t largest = g_largestAllocation.load(std::memory_order_relaxed);
    while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size))
    {
    }
    return size <= Fuzz::kAllocationLimit;
}

// Null for a request beyond the limit: refused instead of committing gigabytes, and the
// test reports the size it saw.
void* Allocate(size_t size) noexcept
{
    return Admit(size) ? std::malloc(size ? size : 1) : nullptr;
}
} // namespace

// The C allocator's entry points as the linker's --wrap redirects them (see CMakeLists.txt);
// __real_* are the allocator's own, the sanitizer's in a sanitizer build.
extern "C"
{
    void* __real_malloc(size_t size);
    void* __real_calloc(size_t count, size_t size);
    void* __real_realloc(void* memory, size_t size);

    void* __wrap_malloc(size_t size)
    {
        return Admit(size) ? __real_malloc(size) : nullptr;
    }

    void* __wrap_calloc(size_t count, size_t size)
    {
        size_t total = 0;
        if (__builtin_mul_overflow(count, size, &total))
            total = SIZE_MAX;
        return Admit(total) ? __real_calloc(count, size) : nullptr;
    }

    void* __wrap_realloc(void* memory, size_t size)
    {
        return Admit(size) ? __real_realloc(memory, size) : nullptr;
    }
}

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
