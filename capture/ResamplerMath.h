#pragma once

#include <algorithm>
#include <cmath>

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
