/*
 * Counts heap traffic for the innermost open AllocationCounter on the calling thread, fed by
 * replaced global new and delete. Each counter saves the thread's active one on construction and
 * restores it on destruction, so counters must close in reverse order on the thread that opened
 * them. Every allocation goes through malloc or posix_memalign and every release through free.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Only the thread that opened a counter is counted.
thread_local AllocationCounter* activeCounter = nullptr;
} // namespace

AllocationCounter::AllocationCounter() : previous (activeCounter)
{
    // While this counter is open, an outer one on the same thread counts nothing.
    activeCounter = this;
}

AllocationCounter::~AllocationCounter()
{
    activeCounter = previous;
}

void AllocationCounter::noteAllocation() noexcept
{
    // With no counter open on this thread, nothing is counted.
    if (activeCounter != nullptr)
        ++activeCounter->allocationCount;
}

void AllocationCounter::noteFree() noexcept
{
    if (activeCounter != nullptr)
        ++activeCounter->freeCount;
}

namespace
{
void* allocate (std::size_t size, std::size_t alignment)
{
    // Counted before allocating, so a request that then throws still counts.
    AllocationCounter::noteAllocation();
    // A zero-size new must still return a distinct non-null pointer, so one byte is requested.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    // malloc already meets max_align_t; larger alignments need posix_memalign, whose memory free
    // also releases.
    if (alignment <= alignof (std::max_align_t))
        p = std::malloc (size);
    else if (posix_memalign (&p, alignment, size) != 0)
        p = nullptr;
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void release (void* p) noexcept
{
    // Deleting null counts no free.
    if (p != nullptr)
        AllocationCounter::noteFree();
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size, alignof (std::max_align_t)); }
void* operator new[] (std::size_t size) { return allocate (size, alignof (std::max_align_t)); }
void* operator new (std::size_t size, std::align_val_t a) { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocate (size, (std::size_t) a); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn bad_alloc into nullptr.
    try { return allocate (size, alignof (std::max_align_t)); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size, alignof (std::max_align_t)); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
