#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// The capture player's windowed-sinc resampler: its band, its latency and the
// kernel table it reads.

// The pass band of the resampler between two rates, in Hz.
inline double resamplerCutoff (double rateA, double rateB)
{
    return std::min (std::min (rateA, rateB) * 0.45, 20500.0);
}

// Host samples of delay the resampler adds between hostRate and modelRate;
// none when the rates agree within 1 Hz.
inline int resamplerLatency (double hostRate, double modelRate)
{
    if (std::abs (hostRate - modelRate) < 1.0)
        return 0;
    return (int) std::ceil (hostRate * 20.0 / resamplerCutoff (hostRate, modelRate)) + 2;
}

// The modified Bessel function of the first kind, order 0 (40 terms of its series).
double besselI0 (double z);

// sinc (x) under a Kaiser window (beta 9) reaching zero at |x| = 20, tabulated
// at 1024 points per zero crossing: 20482 entries, the last two 0. Built once
// for the process on first use (never on the audio thread: the player's
// constructor asks for it) and only read afterwards.
const std::vector<double>& sincTable();

// The windowed sinc at x, linearly interpolated from the table; 0 beyond it.
inline double sincLookup (const std::vector<double>& table, double x) noexcept
{
    const double p = std::abs (x) * 1024.0;
    const auto i = (std::size_t) p;
    if (i + 1 >= table.size())
        return 0.0;
    return table[i] + (table[i + 1] - table[i]) * (p - (double) i);
}
