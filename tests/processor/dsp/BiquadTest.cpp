/*
 * Checks the Biquad designers against the audio EQ cookbook formulas, both through the frequency
 * response computed from the coefficients and by recomputing the peak coefficients term by term.
 * magnitudeDb evaluates the transfer function on the unit circle, the Shape table pairs each
 * designer with its expected gains at DC, near Nyquist and at the corner, and further tests cover
 * frequency clamping and how designing and clear treat the filter state.
 */
#include "processor/dsp/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace
{
// |H(e^jw)| of a section, straight from its coefficients.
double magnitudeDb (const Biquad& bq, double fs, double f)
{
    // z1 is z^-1 = e^(-jw) with w = 2 pi f / fs; its square gives the z^-2 term.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * std::numbers::pi * f / fs);
    const auto z2 = z1 * z1;
    // The denominator's leading term is 1 because the designers store coefficients already divided
    // by a0, as the peak coefficient test shows.
    const auto h = (bq.b0 + bq.b1 * z1 + bq.b2 * z2) / (1.0 + bq.a1 * z1 + bq.a2 * z2);
    return 20.0 * std::log10 (std::abs (h));
}

struct Shape
{
    const char* name;
    // All five designers are called through this single signature, so the pass filters take a gain
    // argument they ignore.
    void (*design) (Biquad&, double fs, double f, double Q, double dB);
    double dcDb, nyquistDb, cornerDb; // expected response at DC, near Nyquist and at f
};

void peak (Biquad& b, double fs, double f, double q, double db) { designPeak (b, fs, f, q, db); }
void lowShelf (Biquad& b, double fs, double f, double q, double db) { designLowShelf (b, fs, f, q, db); }
void highShelf (Biquad& b, double fs, double f, double q, double db) { designHighShelf (b, fs, f, q, db); }
// These wrappers drop the gain so the two-argument pass designers fit the Shape pointer type.
void lowPass (Biquad& b, double fs, double f, double q, double) { designLowPass (b, fs, f, q); }
void highPass (Biquad& b, double fs, double f, double q, double) { designHighPass (b, fs, f, q); }
} // namespace

TEST (Biquad, NewSectionIsIdentity)
{
    Biquad bq;
    // A default section must return each input exactly, with EXPECT_EQ rather than NEAR.
    for (double x : { 1.0, -0.5, 0.25, 0.0 })
        EXPECT_EQ (bq.process (x), x);
}

TEST (Biquad, DesignersMatchTheCookbookResponses)
{
    // 6 dB gain shapes and Butterworth-Q passes at 1 kHz, 48 kHz.
    constexpr double fs = 48000.0, f = 1000.0, dB = 6.0, butterworth = 0.70710678118654752;
    // 20 * log10(0.7071) is about -3.01 dB, the Butterworth corner loss of the pass filters.
    const double minus3 = 20.0 * std::log10 (butterworth);
    // -200 marks a gain that is not checked: the pass filters fall without limit at their stop
    // end. The shelves sit at half their gain (3 dB) at the corner.
    const Shape shapes[] = {
        { "peak", peak, 0.0, 0.0, dB },
        { "low shelf", lowShelf, dB, 0.0, dB / 2.0 },
        { "high shelf", highShelf, 0.0, dB, dB / 2.0 },
        { "low pass", lowPass, 0.0, -200.0, minus3 },
        { "high pass", highPass, -200.0, 0.0, minus3 },
    };
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        Biquad bq;
        shape.design (bq, fs, f, butterworth, dB);
        EXPECT_NEAR (magnitudeDb (bq, fs, f), shape.cornerDb, 1.0e-9);
        if (shape.dcDb > -100.0)
        {
            // 1e-3 Hz and Nyquist minus 1e-3 Hz stand in for the band edges, where the shapes must
            // reach their plateau gains to within 1e-6 dB.
            EXPECT_NEAR (magnitudeDb (bq, fs, 1.0e-3), shape.dcDb, 1.0e-6);
        }
        if (shape.nyquistDb > -100.0)
        {
            EXPECT_NEAR (magnitudeDb (bq, fs, fs * 0.5 - 1.0e-3), shape.nyquistDb, 1.0e-6);
        }
    }
}

TEST (Biquad, PeakCoefficientsAreTheCookbookFormulas)
{
    constexpr double fs = 44100.0, f = 700.0, Q = 0.7, dB = -4.5;
    Biquad bq;
    designPeak (bq, fs, f, Q, dB);

    // With dB = -4.5, A = 10^(-4.5/40) is about 0.772, so the cut makes alpha / A larger than
    // alpha * A.
    const double A = std::pow (10.0, dB / 40.0), w0 = 2.0 * std::numbers::pi * f / fs;
    const double alpha = std::sin (w0) / (2.0 * Q), a0 = 1.0 + alpha / A;
    EXPECT_DOUBLE_EQ (bq.b0, (1.0 + alpha * A) / a0);
    EXPECT_DOUBLE_EQ (bq.b1, -2.0 * std::cos (w0) / a0);
    EXPECT_DOUBLE_EQ (bq.b2, (1.0 - alpha * A) / a0);
    EXPECT_DOUBLE_EQ (bq.a1, -2.0 * std::cos (w0) / a0);
    EXPECT_DOUBLE_EQ (bq.a2, (1.0 - alpha / A) / a0);
}

TEST (Biquad, FrequencyIsClampedBelowNyquist)
{
    Biquad clamped, reference;
    // 40 kHz lies above the 24 kHz Nyquist; the design must equal one made at 0.45 * fs, which is
    // 21.6 kHz.
    designLowPass (clamped, 48000.0, 40000.0, 0.7);
    designLowPass (reference, 48000.0, 0.45 * 48000.0, 0.7);
    EXPECT_DOUBLE_EQ (clamped.b0, reference.b0);
    EXPECT_DOUBLE_EQ (clamped.a1, reference.a1);
    EXPECT_DOUBLE_EQ (clamped.a2, reference.a2);
}

TEST (Biquad, DesignKeepsTheStateAndClearResetsIt)
{
    Biquad bq;
    designLowPass (bq, 48000.0, 1000.0, 0.7);
    bq.process (1.0);
    const double s1 = bq.s1, s2 = bq.s2;
    // Redesigning must leave s1 and s2 untouched, so coefficients can change mid-stream without
    // resetting the filter; only clear zeroes them.
    designHighPass (bq, 48000.0, 100.0, 0.7);
    EXPECT_EQ (bq.s1, s1);
    EXPECT_EQ (bq.s2, s2);
    bq.clear();
    EXPECT_EQ (bq.s1, 0.0);
    EXPECT_EQ (bq.s2, 0.0);
}
