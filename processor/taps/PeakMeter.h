#pragma once

#include <atomic>

// A peak level handed from the audio thread to the editor. The audio thread
// raises it to each chunk's peak (an atomic maximum, so a peak is never
// lowered by a later, smaller one); the editor takes it, reading and clearing
// it in one step, so every peak raised before a take is shown once and none
// raised after it is lost. Each value stands alone: relaxed order suffices.
class PeakMeter
{
public:
    // Audio thread.
    void raise (float peak) noexcept
    {
        float held = level.load (std::memory_order_relaxed);
        while (peak > held && ! level.compare_exchange_weak (held, peak, std::memory_order_relaxed))
        {
        }
    }

    // Editor: the highest peak since the last take, and the meter back at 0.
    float take() noexcept { return level.exchange (0.0f, std::memory_order_relaxed); }

    float peek() const noexcept { return level.load (std::memory_order_relaxed); }

private:
    std::atomic<float> level { 0.0f };
};
