#pragma once

#include <cmath>

// Level in dB to linear gain; -100 dB and below is silence.
inline float dbToGain (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}

// A smoothed value: the chain sets the target once per chunk and moves the
// current where the value is used, at the rate that section asks for.
struct Smoothed
{
    float current = 0.0f;
    float target = 0.0f;

    void snap() noexcept { current = target; }
    void snapTo (float value) noexcept { current = target = value; }
    // One-pole step toward the target.
    float step (float rate) noexcept { return current += (target - current) * rate; }
};

// An "on" switch parameter reads as 1 above 0.5.
inline float switchValue (float raw) noexcept { return raw > 0.5f ? 1.0f : 0.0f; }
