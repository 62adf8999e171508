/*
 * Builds normalised biquad coefficients for peak, shelf, low-pass and high-pass shapes. Each
 * designer takes cos w0 and alpha from corner, forms the six raw coefficients, and passes them to
 * assign, which writes them into the section.
 */
#include "processor/dsp/Biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
struct Corner
{
    double cosW0, alpha;
};

Corner corner (double fs, double f, double Q)
{
    // The frequency is held at 0.45 fs before conversion. At fs 48000 and f 1000, w0 is about
    // 0.1309 and cos w0 about 0.9914, and with Q 0.707 alpha is about 0.0923.
    const double w0 = 2.0 * std::numbers::pi * std::min (f, 0.45 * fs) / fs;
    return { std::cos (w0), std::sin (w0) / (2.0 * Q) };
}

void assign (Biquad& bq, double b0, double b1, double b2, double a0, double a1, double a2)
{
    // Dividing by a0 lets process leave it out. s1 and s2 are not touched, so redesigning a
    // running section keeps its memory.
    bq.b0 = b0 / a0;
    bq.b1 = b1 / a0;
    bq.b2 = b2 / a0;
    bq.a1 = a1 / a0;
    bq.a2 = a2 / a0;
}
} // namespace

void designPeak (Biquad& bq, double fs, double f, double Q, double dB)
{
    const auto [c, alpha] = corner (fs, f, Q);
    // A is the square root of the linear gain: 6 dB gives A about 1.413. At 0 dB, numerator and
    // denominator match and the section passes the signal unchanged.
    const double A = std::pow (10.0, dB / 40.0);
    assign (bq, 1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A);
}

void designLowShelf (Biquad& bq, double fs, double f, double Q, double dB)
{
    const auto [c, alpha] = corner (fs, f, Q);
    const double A = std::pow (10.0, dB / 40.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    assign (bq,
            A * ((A + 1.0) - (A - 1.0) * c + k),
            2.0 * A * ((A - 1.0) - (A + 1.0) * c),
            A * ((A + 1.0) - (A - 1.0) * c - k),
            (A + 1.0) + (A - 1.0) * c + k,
            -2.0 * ((A - 1.0) + (A + 1.0) * c),
            (A + 1.0) + (A - 1.0) * c - k);
}

void designHighShelf (Biquad& bq, double fs, double f, double Q, double dB)
{
    const auto [c, alpha] = corner (fs, f, Q);
    const double A = std::pow (10.0, dB / 40.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    assign (bq,
            A * ((A + 1.0) + (A - 1.0) * c + k),
            -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
            A * ((A + 1.0) + (A - 1.0) * c - k),
            (A + 1.0) - (A - 1.0) * c + k,
            2.0 * ((A - 1.0) - (A + 1.0) * c),
            (A + 1.0) - (A - 1.0) * c - k);
}

void designLowPass (Biquad& bq, double fs, double f, double Q)
{
    const auto [c, alpha] = corner (fs, f, Q);
    // At DC both sides sum to 2(1 - c), so the gain there is exactly 1.
    assign (bq, (1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void designHighPass (Biquad& bq, double fs, double f, double Q)
{
    const auto [c, alpha] = corner (fs, f, Q);
    // At z = -1 both sides give 2(1 + c), so the gain at the Nyquist rate is exactly 1.
    assign (bq, (1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}
