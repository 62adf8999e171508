#include "processor/taps/TunerRing.h"

#include <algorithm>
#include <cmath>

void TunerRing::prepare (double sampleRate) noexcept
{
    // Round to nearest with ties to even (the default rounding mode).
    decimation = std::max (1, (int) std::nearbyint (sampleRate / 12000.0));
    rate.store (sampleRate / decimation, std::memory_order_relaxed);
    lowPassCoef1 = lowPassCoef2 = onePoleCoefficient (sampleRate, 1500.0);
    counter = 0;
}

float detectPitch (const TunerRing& ring) noexcept
{
    constexpr int frames = 1024;
    constexpr int window = 700;
    constexpr int longestLag = 323; // the longest lag whose window still fits in the copy
    constexpr float threshold = 0.12f;

    // The newest 1024 samples, oldest first.
    float buf[frames];
    const int w = ring.writeIndex.load (std::memory_order_acquire);
    for (int k = 0; k < frames; ++k)
        buf[k] = ring.samples[(size_t) ((w + frames + k) % TunerRing::size)].load (std::memory_order_relaxed);

    double energy = 0.0;
    for (float s : buf)
        energy += (double) s * s;
    if (std::sqrt (energy / frames) < 0.0015)
        return 0.0f;

    const double r = ring.rate.load (std::memory_order_relaxed);
    const int minLag = std::max (2, (int) (r / 1100.0));
    const int maxLag = std::min (longestLag, (int) (r / 38.0));
    if (maxLag <= minLag)
        return 0.0f;

    float d[longestLag + 1];
    float m[longestLag + 1];
    d[0] = 0.0f;
    m[0] = 1.0f;
    float runningSum = 0.0f;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        float sum = 0.0f;
        for (int k = 0; k < window; ++k)
        {
            const float diff = buf[k] - buf[k + tau];
            sum += diff * diff;
        }
        d[tau] = sum;
        runningSum += sum;
        m[tau] = runningSum > 0.0f ? (float) tau * sum / runningSum : 1.0f;
    }

    for (int tau = minLag; tau < maxLag; ++tau)
    {
        if (m[tau] >= threshold)
            continue;

        while (tau + 1 < maxLag && m[tau] > m[tau + 1])
            ++tau;

        // Parabola through the raw differences. Only a minimum (positive
        // curvature) refines the lag, and never by more than one lag step, so
        // the reading stays finite and positive.
        const float below = d[tau - 1], at = d[tau], above = d[tau + 1];
        const float den = below - 2.0f * at + above;
        float shift = 0.0f;
        if (den > 1.0e-9f)
            shift = std::clamp (0.5f * (below - above) / den, -1.0f, 1.0f);
        return (float) (r / ((double) tau + (double) shift));
    }
    return 0.0f;
}
