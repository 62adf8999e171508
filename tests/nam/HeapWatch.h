#pragma once

#include <cstddef>

#include "support/AllocationCounter.h"

// Counts every heap allocation the current thread makes inside a scope: C++
// operator new (through AllocationCounter) and plain malloc, which Eigen uses.
// Eigen's own check is switched on as well, so a debug build stops right at
// the allocation. Under a sanitizer that owns the allocator (address, thread,
// memory) malloc cannot be replaced; then only operator new and Eigen's check
// are watched.
class HeapWatch
{
public:
    HeapWatch();
    ~HeapWatch();

    HeapWatch (const HeapWatch&) = delete;
    HeapWatch& operator= (const HeapWatch&) = delete;

    // Allocations seen so far (malloc family and operator new).
    std::size_t allocations() const noexcept;

    // The most heap memory (bytes, malloc family) the thread held at once while
    // the watch was open, above what it held when the watch opened. 0 when
    // malloc is not watched.
    std::size_t peak_bytes() const noexcept;

    static bool watches_malloc() noexcept;

private:
    AllocationCounter news;
    std::size_t mallocs_at_start;
    std::size_t live_at_start;
    std::size_t outer_peak;
};
