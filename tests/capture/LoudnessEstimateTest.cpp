/*
 * Tests the loudness estimate that a model gets when it is run over the generated test phrase. The
 * checks cover the phrase's length and the skipped lead-in at two rates, agreement with a
 * reference measurement for a linear model, and the -120 dB floor for silent, tiny and
 * not-a-number output. Linear models are built from a JSON capture by nam::build_model. A plain
 * convolution gives the output they should produce.
 */
#include "CaptureTestSupport.h"
#include "capture/LoudnessEstimate.h"
#include "support/LoudnessReference.h"

#include <nlohmann/json.hpp>

using namespace capturetest;
using namespace sumira_test;

namespace
{
// Reset to the rate with a 512-frame maximum block before the model is returned, so the caller can
// measure it at once.
std::unique_ptr<nam::DSP> buildLinear (const std::vector<float>& taps, double rate)
{
    nam::ModelFileRecord record;
    auto model = nam::build_model (linearCapture (taps, rate), record, false);
    model->Reset (rate, 512);
    return model;
}

// The reference answer of a finite impulse response to the phrase.
std::vector<double> convolve (const std::vector<double>& x, const std::vector<float>& taps)
{
    // Taps that would reach before the first sample are skipped (k <= i), so earlier input counts
    // as zero: y[1] = taps[0]*x[1] + taps[1]*x[0].
    std::vector<double> y (x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t k = 0; k < taps.size() && k <= i; ++k)
            y[i] += (double) taps[k] * x[i - k];
    return y;
}
} // namespace

TEST (LoudnessEstimate, PhraseLengthAndSkipFollowTheRate)
{
    // A model that answers 1 at one frame only: the estimate counts it exactly
    // when it lies past the skip, over the phrase's length less the skip.
    struct Case
    {
        double rate;
        int length, skip;
    };
    for (const auto& c : { Case { 48000.0, 76800, 960 }, Case { 22050.0, 35280, 441 } })
    {
        SCOPED_TRACE (c.rate);
        const auto phrase = olnam::buildTestPhrase (c.rate);
        EXPECT_EQ ((int) phrase.size(), c.length);

        for (const int at : { c.skip - 1, c.skip, c.length - 1 })
        {
            ScriptedModel spike ([at] (std::int64_t frame, double) { return frame == at ? 1.0 : 0.0; });
            spike.Reset (c.rate, 512);
            // At 48 kHz a spike past the skip gives a mean square of 1/(76800 - 960) = 1/75840,
            // about -48.8 dB. At skip - 1 the spike falls inside the skipped lead-in, so the
            // estimate sees only silence and stops at the floor.
            const double expected = at < c.skip ? -120.0 : 10.0 * std::log10 (1.0 / (c.length - c.skip));
            EXPECT_NEAR (olnam::estimateLoudness (spike, c.rate), expected, 1.0e-9) << at;
            // The model is still run over every frame of the phrase, skipped ones included.
            EXPECT_EQ (spike.frame, c.length);
        }
    }
}

TEST (LoudnessEstimate, LinearModelMatchesThePlainMeasurement)
{
    const std::vector<float> taps { 0.6f, -0.25f, 0.1f, 0.05f };
    for (const double rate : { 48000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto phrase = referenceTestPhrase (rate);
        const auto ours = olnam::buildTestPhrase (rate);
        ASSERT_EQ (ours.size(), phrase.size());
        for (std::size_t i = 0; i < phrase.size(); ++i)
            ASSERT_NEAR (ours[i], phrase[i], 1.0e-12) << i;

        auto model = buildLinear (taps, rate);
        const double measured = olnam::estimateLoudness (*model, rate);
        EXPECT_NEAR (measured, referenceLoudnessDb (convolve (phrase, taps), rate), 1.0e-4);

        // The same model, measured again from a fresh state, measures the same.
        model->Reset (rate, 512);
        // Exact equality: from a reset state the measurement is deterministic.
        EXPECT_EQ (olnam::estimateLoudness (*model, rate), measured);
    }
}

TEST (LoudnessEstimate, SilenceAndTinyOutputsStopAtMinus120)
{
    struct Case
    {
        const char* what;
        double gain;
        double expected;
    };
    // Loudness of the unchanged phrase. A gain of 1e-3 is -60 dB below it, while 1e-9 (-180 dB)
    // falls under the floor.
    const double identity = referenceLoudnessDb (referenceTestPhrase (48000.0), 48000.0);
    for (const auto& c : { Case { "silent", 0.0, -120.0 }, Case { "tiny", 1.0e-9, -120.0 },
                           Case { "quiet", 1.0e-3, identity - 60.0 }, Case { "not a number", NAN, -120.0 } })
    {
        SCOPED_TRACE (c.what);
        ScriptedModel model ([g = c.gain] (std::int64_t, double x) { return g * x; });
        model.Reset (48000.0, 512);
        EXPECT_NEAR (olnam::estimateLoudness (model, 48000.0), c.expected, 1.0e-6);
    }
}
