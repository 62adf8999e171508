#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

// Counts heap allocations and frees made by one thread while a scope is open.
// The test programs replace the global operator new and delete to feed it, so
// any allocation on an audio path (containers, Eigen, JUCE) is seen.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    std::size_t allocations() const noexcept { return allocationCount; }
    std::size_t frees() const noexcept { return freeCount; }

    // Called by the replaced operators.
    static void noteAllocation() noexcept;
    static void noteFree() noexcept;

private:
    AllocationCounter* previous;
    std::size_t allocationCount = 0, freeCount = 0;
};
