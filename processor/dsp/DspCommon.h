#pragma once

#include <algorithm>
#include <cmath>

// Level in dB to linear gain; -100 dB and below is silence.
inline float dbToGain (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}

// The per-sample coefficient of a one-pole smoother whose time constant is
// `samples` samples long: 1 - e^(-1 / samples).
template <typename T>
T onePoleSmoothing (T timeConstantSamples) noexcept
{
    return T (1) - std::exp (T (-1) / timeConstantSamples);
}

// The time constant of the chain's own smoothers (levels, switches, the cabinet's mix).
inline constexpr float chainSmoothingSeconds = 0.015f;

// Their per-sample coefficient at a host rate.
inline float chainSmoothingRate (double sampleRate) noexcept
{
    return onePoleSmoothing (chainSmoothingSeconds * (float) sampleRate);
}

// A smoothed value: its stage sets the target once per chunk and moves the
// current where the value is used, by the law that stage gives it.
struct Smoothed
{
    float current = 0.0f;
    float target = 0.0f;

    void snap() noexcept { current = target; }
    void snapTo (float value) noexcept { current = target = value; }
    // One-pole step toward the target.
    float step (float rate) noexcept { return current += (target - current) * rate; }
    // A coarse step, once per chunk or sub-block: `fraction` of the way to the
    // target, landing on it once closer than 1e-5. True when it moved by a step.
    bool glide (float fraction) noexcept
    {
        if (std::abs (target - current) < 1.0e-5f)
        {
            current = target;
            return false;
        }
        step (fraction);
        return true;
    }
};

// A wet effect (delay, reverb) rests while its level is faded out, and its
// state is cleared once on the way to rest, so it comes back from silence.
// True while it rests; the effect marks itself active again when it runs.
template <typename ClearState>
bool restsWhileFadedOut (const Smoothed& wet, bool& active, ClearState&& clearState) noexcept
{
    if (wet.target > 0.0f || wet.current > 1.0e-4f)
        return false;
    if (active)
    {
        clearState();
        active = false;
    }
    return true;
}

// An "on" switch parameter reads as 1 above 0.5.
inline float switchValue (float raw) noexcept { return raw > 0.5f ? 1.0f : 0.0f; }

// A host sample enters the chain as a finite number of sane size: anything not
// finite is silence, and anything beyond +60 dBFS is held there, so no filter
// state can overflow.
inline float sanitiseHostSample (float x) noexcept
{
    constexpr float limit = 1000.0f;
    return std::isfinite (x) ? std::clamp (x, -limit, limit) : 0.0f;
}
