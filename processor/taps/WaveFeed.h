#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kelto
{
// The gated input summarised as one maximum and one minimum per frame (about
// 120 frames a second at any rate), for the editor's amp visual.
//
// Hand-off: the audio thread is the only writer (push, and prepare while audio
// is stopped); the amp visual reads on the message thread without a lock. A
// frame's extremes are stored before frameCounter moves past it with release;
// a reader loads the counter with acquire (readFrameCounter) and then reads
// only frames below it and within the last 1984, so it never sees a new
// counter with an old slot.
struct WaveFeed
{
    static constexpr int size = 2048;

    std::array<std::atomic<float>, size> maxima {}; // slot = frame number & 2047
    std::array<std::atomic<float>, size> minima {};
    std::atomic<std::uint64_t> frameCounter { 0 }; // frames written since construction
    int samplesPerFrame = 400;
    int sampleCount = 0;
    float runningMax = 0.0f, runningMin = 0.0f; // both start at 0

    // Derives the frame length from the host rate and restarts the frame being
    // built. The rings and the counter are kept so the reader sees no jump.
    void prepare (double sampleRate) noexcept;

    void push (float y) noexcept
    {
        runningMax = y > runningMax ? y : runningMax;
        runningMin = y < runningMin ? y : runningMin;
        if (++sampleCount < samplesPerFrame)
            return;

        const auto frame = frameCounter.load (std::memory_order_relaxed);
        maxima[(size_t) (frame & (size - 1))].store (runningMax, std::memory_order_relaxed);
        minima[(size_t) (frame & (size - 1))].store (runningMin, std::memory_order_relaxed);
        frameCounter.store (frame + 1, std::memory_order_release);
        sampleCount = 0;
        runningMax = runningMin = 0.0f;
    }

    void push (const float* samples, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            push (samples[i]);
    }

    // Reader side.
    std::uint64_t readFrameCounter() const noexcept { return frameCounter.load (std::memory_order_acquire); }
    float maximum (std::uint64_t frame) const noexcept
    {
        return maxima[(size_t) (frame & (size - 1))].load (std::memory_order_relaxed);
    }
    float minimum (std::uint64_t frame) const noexcept
    {
        return minima[(size_t) (frame & (size - 1))].load (std::memory_order_relaxed);
    }
};
} // namespace kelto
