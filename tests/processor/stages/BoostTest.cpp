#include "processor/stages/Boost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
using Complex = std::complex<double>;

// The analogue one-pole low-pass mapped by the bilinear transform with its
// cutoff prewarped: the response of the trapezoidal one-pole.
Complex onePoleResponse (double rate, double cutoff, double hz)
{
    const double g = std::tan (pi * std::min (cutoff, 0.45 * rate) / rate);
    const Complex zInv = std::polar (1.0, -2.0 * pi * hz / rate);
    return g * (1.0 + zInv) / ((1.0 + g) + (g - 1.0) * zInv);
}

// Small-signal response of the boost, where the clipper is linear:
// level * tone(x + clip(drive * (x - split(x)))).
Complex boostResponse (double rate, float drive, float tone, float levelDb, double hz)
{
    const double d = drive / 10.0;
    const double driveGain = 1.0 + 110.0 * d * d;
    const Complex split = onePoleResponse (rate, 720.0, hz);
    const Complex clip = onePoleResponse (rate, 6000.0, hz);
    const Complex toneLp = onePoleResponse (rate, 700.0 * std::pow (10.0, 1.05 * tone / 10.0), hz);
    return (double) dbToGain (levelDb) * toneLp * (1.0 + driveGain * clip * (1.0 - split));
}

// Complex amplitude of a sine at hz in y, by correlation over whole periods.
Complex measure (const std::vector<float>& y, double rate, double hz, size_t from)
{
    Complex sum = 0.0;
    for (size_t i = from; i < y.size(); ++i)
        sum += (double) y[i] * std::polar (1.0, -2.0 * pi * hz * (double) i / rate);
    return sum * 2.0 / (double) (y.size() - from);
}

BoostState boostAt (double rate, float drive, float tone, float levelDb)
{
    BoostState boost;
    boost.setRate (rate);
    boost.updateCoefficients (drive, tone, levelDb);
    return boost;
}

// Runs the boost over x in pieces of a few odd lengths, as sub-blocks and
// chunk ends cut the oversampled signal.
std::vector<float> runBoost (BoostState& boost, const std::vector<float>& x, Smoothed& amount, float step)
{
    std::vector<float> y = x;
    const int lengths[] = { 64, 7, 128, 1, 300 };
    for (size_t start = 0, k = 0; start < y.size(); ++k)
    {
        const int n = std::min (lengths[k % 5], (int) (y.size() - start));
        boost.process (y.data() + start, n, amount, step);
        start += (size_t) n;
    }
    return y;
}

std::vector<float> sine (double rate, double hz, double amplitude, size_t n)
{
    std::vector<float> s (n);
    for (size_t i = 0; i < n; ++i)
        s[i] = (float) (amplitude * std::sin (2.0 * pi * hz * (double) i / rate));
    return s;
}
} // namespace

TEST (Boost, SmallSignalResponseFollowsDriveToneAndLevel)
{
    struct Case
    {
        double rate;
        float drive, tone, levelDb;
        double hz;
    };
    const Case cases[] = {
        { 96000.0, 0.0f, 10.0f, 0.0f, 200.0 },   // no drive still colours: split and tone act
        { 96000.0, 0.0f, 0.0f, 0.0f, 3000.0 },   // dark tone: 700 Hz low-pass
        { 96000.0, 0.0f, 10.0f, 0.0f, 3000.0 },  // bright tone: about 7.9 kHz
        { 96000.0, 10.0f, 6.0f, 6.0f, 2000.0 },  // full drive lifts the upper band by up to 111x
        { 192000.0, 5.0f, 6.0f, -12.0f, 1000.0 },
        { 384000.0, 3.0f, 2.0f, 12.0f, 5000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, drive " << c.drive << ", tone " << c.tone << ", level "
                                         << c.levelDb << " dB, " << c.hz << " Hz");
        auto boost = boostAt (c.rate, c.drive, c.tone, c.levelDb);
        Smoothed amount;
        amount.snapTo (1.0f);

        // Small enough that the clipper stays linear even at full drive.
        const double amplitude = 1.0e-5;
        const size_t n = (size_t) (c.rate * 0.2);
        const auto y = runBoost (boost, sine (c.rate, c.hz, amplitude, n), amount, 0.0f);

        const Complex expected = boostResponse (c.rate, c.drive, c.tone, c.levelDb, c.hz);
        // sin is the imaginary part of the phasor: a unit sine measures as -j.
        const Complex measured = measure (y, c.rate, c.hz, n / 2) / (amplitude * Complex (0.0, -1.0));
        EXPECT_NEAR (std::abs (measured), std::abs (expected), 0.003 * std::abs (expected));
        EXPECT_NEAR (std::arg (measured / expected), 0.0, 0.003);
    }
}

TEST (Boost, DriveAddsHarmonicsOnlyThroughTheClipper)
{
    // A 1 kHz sine at 0.05: the third harmonic is negligible without drive and
    // strong with full drive, where the upper band hits the soft clipper.
    const double rate = 96000.0;
    const size_t n = 19200;
    std::vector<double> thirdToFundamental;
    for (float drive : { 0.0f, 10.0f })
    {
        auto boost = boostAt (rate, drive, 10.0f, 0.0f);
        Smoothed amount;
        amount.snapTo (1.0f);
        const auto y = runBoost (boost, sine (rate, 1000.0, 0.05, n), amount, 0.0f);
        thirdToFundamental.push_back (std::abs (measure (y, rate, 3000.0, n / 2)) / std::abs (measure (y, rate, 1000.0, n / 2)));
    }
    EXPECT_LT (thirdToFundamental[0], 0.003);
    EXPECT_GT (thirdToFundamental[1], 0.05);

    // The clipper bounds the driven part: 0.6 * tanh never exceeds 0.6.
    auto boost = boostAt (rate, 10.0f, 10.0f, 0.0f);
    Smoothed amount;
    amount.snapTo (1.0f);
    const auto loud = runBoost (boost, sine (rate, 3000.0, 1.0, n), amount, 0.0f);
    for (float s : loud)
        ASSERT_LE (std::abs (s), 1.0f + 0.6f + 1.0e-4f);
}

TEST (Boost, OffPassesBitForBitOnceTheSwitchHasFaded)
{
    // Switching off fades the boost out with the frame's 15 ms one-pole, at
    // any oversampling factor; after that every sample passes unchanged.
    const double fs = 48000.0;
    for (int factor : { 2, 4, 8 })
    {
        SCOPED_TRACE (factor);
        const double rate = fs * factor;
        auto boost = boostAt (rate, 8.0f, 6.0f, 6.0f);
        Smoothed amount;
        amount.snapTo (1.0f);
        amount.target = 0.0f;
        const float step = (1.0f - std::exp (-1.0f / (0.015f * (float) fs))) / (float) factor;

        const size_t n = (size_t) (rate * 0.3);
        const auto x = sine (rate, 440.0, 0.5, n);
        const auto y = runBoost (boost, x, amount, step);

        // The fade reaches 1e-4 after ln(1e4) time constants: about 138 ms.
        const size_t settled = (size_t) std::ceil (std::log (1.0e4) / -std::log1p (-(double) step));
        EXPECT_NEAR ((double) settled / rate, 0.015 * std::log (1.0e4), 0.001);
        EXPECT_NE (y[settled / 2], x[settled / 2]); // still boosted halfway through the fade
        for (size_t i = settled + 1; i < n; ++i)
            ASSERT_EQ (y[i], x[i]) << "sample " << i;
    }

    // Off from the start never touches the signal.
    auto boost = boostAt (96000.0, 8.0f, 6.0f, 6.0f);
    Smoothed off;
    const auto x = sine (96000.0, 440.0, 0.5, 4800);
    EXPECT_EQ (runBoost (boost, x, off, 0.01f), x);
}

TEST (Boost, CoefficientsFollowTheRateAndEveryControl)
{
    // The filters are redesigned only when something changed: a new rate with
    // the same controls, or any one control, must still give a fresh design.
    struct Step
    {
        double rate;
        float drive, tone, levelDb;
    };
    const Step steps[] = { { 96000.0, 5.0f, 5.0f, 0.0f },  { 384000.0, 5.0f, 5.0f, 0.0f }, { 384000.0, 8.0f, 5.0f, 0.0f },
                           { 384000.0, 8.0f, 2.0f, 0.0f }, { 384000.0, 8.0f, 2.0f, 6.0f }, { 96000.0, 8.0f, 2.0f, 6.0f } };
    BoostState running;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << step.rate << " Hz, drive " << step.drive << ", tone " << step.tone
                                         << ", level " << step.levelDb);
        if (running.rate != step.rate)
            running.setRate (step.rate);
        running.updateCoefficients (step.drive, step.tone, step.levelDb);
        const auto fresh = boostAt (step.rate, step.drive, step.tone, step.levelDb);
        EXPECT_EQ (running.splitCoef, fresh.splitCoef);
        EXPECT_EQ (running.clipCoef, fresh.clipCoef);
        EXPECT_EQ (running.toneCoef, fresh.toneCoef);
        EXPECT_EQ (running.driveGain, fresh.driveGain);
        EXPECT_EQ (running.levelGain, fresh.levelGain);
    }
}
