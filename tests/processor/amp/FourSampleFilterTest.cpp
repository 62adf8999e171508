/*
 * Checks the four-sample filter block against the one-sample recurrence it must reproduce. Three
 * sections (a biquad, a third-order section and a pair of one-poles) each carry two coefficient
 * sets and run over 3001 random samples, with the second set taking over part-way. runSamples is
 * the reference: one shared state, one sample at a time. runBlocks feeds FourSampleFilter runs cut
 * from a list of lengths, shaped so each run either closes the open block of four or covers whole
 * blocks; at the change sample it settles on the old set at the current phase before designing the
 * new one.
 */
#include "processor/dsp/Biquad.h"
#include "processor/amp/FourSampleFilter.h"
#include "processor/dsp/OnePole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 192000.0;

// A section as the amp defines them: a one-sample step over a state of up to
// three values. Two coefficient sets, the second taking over part-way.
struct Section
{
    const char* name;
    int states;
    std::function<double (double*, double)> first, second;
};

// Transposed direct form II: y comes from x and s[0], then s[0] and s[1] are rebuilt from x and y.
// The lambda captures its own copy of the coefficients.
std::function<double (double*, double)> biquadStep (const Biquad& bq)
{
    return [bq] (double* s, double x) {
        const double y = bq.b0 * x + s[0];
        s[0] = bq.b1 * x - bq.a1 * y + s[1];
        s[1] = bq.b2 * x - bq.a2 * y;
        return y;
    };
}

// A third-order section in the same transposed form (a resonant low-pass
// cascaded with a one-pole, multiplied out).
std::function<double (double*, double)> thirdOrderStep (double pole)
{
    Biquad bq;
    designLowPass (bq, rate, 3000.0, 2.0);
    // Cascading the biquad with (1 - pole) / (1 - pole z^-1): the numerator scales by 1 - pole,
    // and the denominator multiplies out to 1 + (a1 - pole) z^-1 + (a2 - a1 pole) z^-2 - a2 pole
    // z^-3, so the fourth b is zero.
    const double b[4] = { bq.b0 * (1 - pole), bq.b1 * (1 - pole), bq.b2 * (1 - pole), 0.0 };
    const double a[4] = { 1.0, bq.a1 - pole, bq.a2 - bq.a1 * pole, -bq.a2 * pole };
    return [=] (double* s, double x) {
        const double y = b[0] * x + s[0];
        s[0] = b[1] * x - a[1] * y + s[1];
        s[1] = b[2] * x - a[2] * y + s[2];
        s[2] = b[3] * x - a[3] * y;
        return y;
    };
}

std::function<double (double*, double)> onePolePairStep (double highPassHz, double lowPassHz)
{
    const double cc = onePoleCoefficient (rate, highPassHz), lc = onePoleCoefficient (rate, lowPassHz);
    // The first one-pole's output is subtracted from the input and the difference goes through the
    // second one-pole; s[0] and s[1] are their separate states.
    return [=] (double* s, double x) { return onePoleStep (lc, s[1], x - onePoleStep (cc, s[0], x)); };
}

std::vector<Section> sections()
{
    Biquad peak, shelf;
    designPeak (peak, rate, 950.0, 0.75, 6.0);
    designHighShelf (shelf, rate, 2200.0, 0.7, -4.0);
    // The states count picks the template in runBlocks: 2 for the biquad and the one-pole pair, 3
    // for the third-order section.
    return { { "biquad", 2, biquadStep (peak), biquadStep (shelf) },
             { "third order", 3, thirdOrderStep (0.99), thirdOrderStep (0.95) },
             { "one-pole pair", 2, onePolePairStep (20.0, 11000.0), onePolePairStep (60.0, 5800.0) } };
}

template <int States>
std::vector<double> runBlocks (const Section& section, const std::vector<double>& input, const std::vector<int>& cuts,
                               size_t changeAt)
{
    FourSampleFilter<States> filter;
    filter.design (section.first);
    std::vector<double> x = input;
    int phase = 0;
    for (size_t start = 0, k = 0; start < x.size(); ++k)
    {
        // Runs before this point are clamped to end exactly at changeAt, so this is reached once;
        // settle receives the old set and the phase reached inside the block of four, then the new
        // set starts with phase 0.
        if (start == changeAt)
        {
            filter.settle (section.first, phase);
            filter.design (section.second);
            phase = 0;
        }
        int n = std::min (cuts[k % cuts.size()], (int) (x.size() - start));
        if (start < changeAt)
            n = std::min (n, (int) (changeAt - start));
        // Whole blocks, or the piece that completes the running block.
        n = phase != 0 || n < 4 ? std::min (4 - phase, n) : n & ~3;
        // After the shaping above, at phase 0 a cut of 37 runs 36 samples and a cut of 3 runs 3,
        // leaving phase 3; the next cut of 128 then runs just 1 sample to close that block.
        filter.run (x.data() + start, n, phase);
        phase = (phase + n) & 3;
        start += (size_t) n;
    }
    return x;
}

std::vector<double> runBlocks (const Section& section, const std::vector<double>& input, const std::vector<int>& cuts,
                               size_t changeAt)
{
    return section.states == 3 ? runBlocks<3> (section, input, cuts, changeAt)
                               : runBlocks<2> (section, input, cuts, changeAt);
}

std::vector<double> runSamples (const Section& section, const std::vector<double>& input, size_t changeAt)
{
    // A single state carries across the coefficient change, so the second set starts from the
    // states the first one left, as the block version must.
    double state[4] = {};
    std::vector<double> y (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        y[i] = (i < changeAt ? section.first : section.second) (state, input[i]);
    return y;
}
} // namespace

// Four samples at a time is the section's own one-sample recurrence, rounded
// differently; cut into runs anywhere it gives the very same samples, also
// when the coefficients change inside a block of four.
TEST (FourSampleFilter, IsTheOneSampleSectionWhereverRunsAreCut)
{
    std::mt19937 random (9);
    std::uniform_real_distribution<double> spread (-1.0, 1.0);
    std::vector<double> input (3001);
    for (auto& x : input)
        x = spread (random);

    for (const auto& section : sections())
        for (const size_t changeAt : { (size_t) 1602, (size_t) 1603 })
        {
            SCOPED_TRACE (testing::Message() << section.name << ", change at " << changeAt);
            const auto expected = runSamples (section, input, changeAt);
            const auto whole = runBlocks (section, input, { 1 << 20 }, changeAt);
            double peak = 0.0, error = 0.0;
            for (size_t i = 0; i < input.size(); ++i)
            {
                peak = std::max (peak, std::abs (expected[i]));
                error = std::max (error, std::abs (whole[i] - expected[i]));
            }
            EXPECT_LT (error, 1.0e-10 * peak);
            // Odd cuts and single samples must give bit-for-bit the same samples as one long run.
            EXPECT_EQ (runBlocks (section, input, { 1, 3, 37, 128, 2, 5, 4 }, changeAt), whole);
            EXPECT_EQ (runBlocks (section, input, { 1 }, changeAt), whole);
        }
}
