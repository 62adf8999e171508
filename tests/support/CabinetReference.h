#pragma once

#include "processor/dsp/Biquad.h"
#include "processor/cabinet/CabinetIRs.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

// Reference responses for checking the cabinet section from outside: the
// analytic cabinet magnitudes, the microphone filters and the cuts, computed
// straight from their formulas.
namespace cabref
{
inline double toDb (double x)
{
    return 20.0 * std::log10 (x);
}

// |DTFT| of h at f, summed directly.
inline double magnitudeAt (const std::vector<float>& h, double f, double fs)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * std::numbers::pi * f / fs;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, -w * (double) n);
    return std::abs (sum);
}

inline double biquadMagnitude (const Biquad& bq, double f, double fs)
{
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * f / fs);
    return std::abs ((bq.b0 + bq.b1 * z1 + bq.b2 * z1 * z1) / (1.0 + bq.a1 * z1 + bq.a2 * z1 * z1));
}

// Fourth-order Butterworth cuts digitised by the bilinear transform with the
// corner prewarped: the magnitude follows from tan(w/2) alone.
inline double butterworthHighPass (double f, double fc, double fs)
{
    const double r = std::tan (std::numbers::pi * std::min (fc, 0.45 * fs) / fs) / std::tan (std::numbers::pi * f / fs);
    return 1.0 / std::sqrt (1.0 + std::pow (r, 8.0));
}

inline double butterworthLowPass (double f, double fc, double fs)
{
    const double r = std::tan (std::numbers::pi * f / fs) / std::tan (std::numbers::pi * std::min (fc, 0.45 * fs) / fs);
    return 1.0 / std::sqrt (1.0 + std::pow (r, 8.0));
}

inline std::vector<double> logFrequencies (double from, double to, int count)
{
    std::vector<double> result;
    for (int i = 0; i < count; ++i)
        result.push_back (from * std::pow (to / from, i / (count - 1.0)));
    return result;
}

// The analytic magnitude, with the open back's wall reflection (a comb of
// -0.22 at 52 samples of 48 kHz) where it has one.
inline double builtInMagnitude (int cabinet, double f)
{
    const double comb = cabinet == 2 ? std::abs (1.0 - 0.22 * std::polar (1.0, -2.0 * std::numbers::pi * f * 52.0 / 48000.0)) : 1.0;
    return cabinetMagnitude (cabinet, f) * comb;
}

// Mean magnitude over the normalisation band, as the loudness reference.
inline double analyticNormalisation (int cabinet)
{
    int count = 0;
    double sum = 0.0;
    for (double f = 200.0; f < 4000.0; f *= 1.1, ++count)
        sum += builtInMagnitude (cabinet, f);
    return count / sum;
}

// What follows the response in the cabinet section at f: the microphone shelf
// and peak at mic position micPos (0..100), and the two cuts.
inline double microphoneAndCutsMagnitude (double f, double fs, double micPos, double lowCut, double highCut)
{
    const double m = micPos / 100.0;
    Biquad shelf, peak;
    designHighShelf (shelf, fs, 3000.0, 0.7, 1.5 - 8.5 * m);
    designPeak (peak, fs, 1200.0, 0.8, 2.0 * m);
    return biquadMagnitude (shelf, f, fs) * biquadMagnitude (peak, f, fs) * butterworthHighPass (f, lowCut, fs)
           * butterworthLowPass (f, highCut, fs);
}

// The whole cabinet section at f: the normalised built-in cabinet, then the
// microphone filters and the cuts.
inline double sectionMagnitude (int cabinet, double f, double fs, double micPos, double lowCut, double highCut)
{
    return analyticNormalisation (cabinet) * builtInMagnitude (cabinet, f)
           * microphoneAndCutsMagnitude (f, fs, micPos, lowCut, highCut);
}
} // namespace cabref
