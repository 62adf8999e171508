#pragma once

#include <algorithm>

// The read delay of a delay line that never jumps: when the wanted delay
// changes, the line is read at the old and at the new delay together and the
// output fades linearly from the first read to the second. A change asked for
// during a fade starts when that fade has ended. Audio thread only (and
// prepare, audio stopped); the caller owns the ring and keeps writing it
// whatever the delay, so both reads always find the line's own past.
class DelayCrossfade
{
public:
    // No fade after a reset: the line is read at `delay` from the start.
    void reset (int delay, float fadeStep) noexcept
    {
        from = to = delay;
        weight = 1.0f;
        step = fadeStep;
    }

    // Once per chunk, with the delay wanted now.
    void retarget (int delay) noexcept
    {
        if (weight >= 1.0f && delay != to)
        {
            from = to;
            to = delay;
            weight = 0.0f;
        }
    }

    bool isFading() const noexcept { return weight < 1.0f; }
    // The delay read at full weight, the new one during a fade.
    int delay() const noexcept { return to; }
    // The delay faded out during a fade.
    int previousDelay() const noexcept { return from; }

    // Per sample during a fade: the new read's weight for this sample.
    float nextWeight() noexcept
    {
        weight = std::min (1.0f, weight + step);
        return weight;
    }

private:
    int from = 0, to = 0;
    float weight = 1.0f;
    float step = 1.0f;
};
