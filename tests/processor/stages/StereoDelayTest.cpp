#include "processor/stages/StereoDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "../SignalEnergy.h"

namespace
{
using testsupport::energy;

struct Stereo
{
    std::vector<float> left, right;
};

// The chunk's controls asking for these settings at this wet level (0..1).
ChunkControls chunkControls (const DelayControls& settings, float wet)
{
    ChunkControls controls;
    auto& p = controls.parameters;
    p.delayOn = wet > 0.0f ? 1.0f : 0.0f;
    p.delayMix = wet * 100.0f;
    p.delayTime = settings.timeMs;
    p.delayTone = settings.tone;
    p.delayFeedback = settings.feedbackPercent;
    p.delayPing = settings.pingPong ? 1.0f : 0.0f;
    return controls;
}

// A prepared delay whose wet level starts at `wet`.
std::unique_ptr<StereoDelay> makeDelay (double fs, float wet)
{
    auto delay = std::make_unique<StereoDelay>();
    delay->prepare (fs, 512);
    delay->reset (chunkControls ({}, wet));
    return delay;
}

// Runs the delay in host-sized chunks over a stereo signal (or its left channel alone).
Stereo runDelay (StereoDelay& delay, Stereo in, const DelayControls& settings, float wet, bool stereo = true)
{
    const auto controls = chunkControls (settings, wet);
    const int total = (int) in.left.size();
    for (int start = 0; start < total; start += 512)
    {
        const int n = std::min (512, total - start);
        float* channels[] = { in.left.data() + start, in.right.data() + start };
        delay.process ({ channels, stereo ? 2u : 1u, (size_t) n }, controls);
    }
    return in;
}

Stereo silence (size_t n)
{
    return { std::vector<float> (n), std::vector<float> (n) };
}


// Where an echo of a unit impulse sits: the centre of its energy, in samples.
double echoPosition (const std::vector<float>& y, size_t from, size_t to)
{
    double weighted = 0.0, total = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        weighted += (double) i * std::abs (y[i]);
        total += std::abs (y[i]);
    }
    return total > 0.0 ? weighted / total : -1.0;
}
} // namespace

TEST (StereoDelay, TimeFromFreeSettingOrDivisionAtTheTempo)
{
    struct Case
    {
        bool sync;
        int division;
        double bpm;
        float expectedMs;
    };
    const Case cases[] = {
        { false, 0, 120.0, 380.0f },
        { true, 0, 120.0, 1000.0f },     // 1/2
        { true, 1, 120.0, 750.0f },      // 1/4 D
        { true, 2, 120.0, 500.0f },      // 1/4
        { true, 3, 120.0, 1000.0f / 3.0f }, // 1/4 T
        { true, 4, 120.0, 375.0f },      // 1/8 D
        { true, 5, 120.0, 250.0f },      // 1/8
        { true, 6, 120.0, 500.0f / 3.0f }, // 1/8 T
        { true, 7, 120.0, 125.0f },      // 1/16
        { true, 4, 90.0, 500.0f },
        { true, 0, 40.0, 3000.0f },      // longer than the lines: cut when converted to samples
        { true, 2, 5.0, 3000.0f },       // tempo floor of 20 BPM
        { true, 12, 120.0, 125.0f },     // division clamped to the table
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sync << " " << c.division << " " << c.bpm);
        EXPECT_FLOAT_EQ (delayTimeMs (380.0f, c.sync, (float) c.division, c.bpm), c.expectedMs);
    }
}

TEST (StereoDelay, WetSignalIsTheDrySignalShiftedByTheDelay)
{
    // Mix 100 and no feedback: an impulse comes back once, exactly the delay
    // later, on both sides. Some cases start from another time and glide there
    // first; the glide must land on the target, not stop short of it.
    struct Case
    {
        double fs;
        float startMs, ms;
        double expectedSamples;
    };
    const double cap48 = 124800.0; // 2.6 s at 48 kHz
    const Case cases[] = {
        { 48000.0, 380.0f, 380.0f, 18240.0 },                           // free time, no glide
        { 48000.0, 100.0f, 380.0f, 18240.0 },                           // glide up
        { 48000.0, 1500.0f, 500.0f, 24000.0 },                          // 1/4 at 120 BPM, glide down
        { 48000.0, 380.0f, delayTimeMs (0.0f, true, 3.0f, 120.0), 16000.0 }, // 1/4 T at 120 BPM
        { 48000.0, 380.0f, delayTimeMs (0.0f, true, 4.0f, 90.0), 24000.0 },  // 1/8 D at 90 BPM
        { 48000.0, 100.0f, delayTimeMs (0.0f, true, 0.0f, 40.0), cap48 },    // 1/2 at 40 BPM, cut at 2.6 s
        { 96000.0, 200.0f, 1300.0f, 124800.0 },                         // long delay at a high rate
        { 44100.0, 1000.0f, 0.2f, 8.82 },                               // fractional target
        { 48000.0, 380.0f, 0.01f, 1.0 },                                // at least one sample
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fs << " Hz, " << c.startMs << " -> " << c.ms << " ms");
        const float wet = 1.0f;
        auto delay = makeDelay (c.fs, wet);
        DelayControls controls;
        controls.feedbackPercent = 0.0f;

        if (c.startMs != c.ms)
        {
            controls.timeMs = c.startMs;
            runDelay (*delay, silence (512), controls, wet);
        }
        controls.timeMs = c.ms;
        runDelay (*delay, silence ((size_t) (c.fs * 3.0)), controls, wet); // 37 glide time constants
        EXPECT_DOUBLE_EQ (delay->getCurrentDelay(), (double) delay->getTargetDelay());

        const size_t n = (size_t) c.expectedSamples + 64;
        auto in = silence (n);
        in.left[0] = 1.0f;
        in.right[0] = -0.5f;
        const auto out = runDelay (*delay, in, controls, wet);

        EXPECT_NEAR (echoPosition (out.left, 1, n), c.expectedSamples, 0.01);
        EXPECT_NEAR (echoPosition (out.right, 1, n), c.expectedSamples, 0.01);
        // One echo at unit gain, split over two samples only when the delay is fractional.
        double sumLeft = 0.0;
        for (size_t i = 1; i < n; ++i)
            sumLeft += out.left[i];
        EXPECT_NEAR (sumLeft, 1.0, 1.0e-4);
        EXPECT_EQ (out.left[0], 1.0f);
    }
}

TEST (StereoDelay, PingPongAlternatesSides)
{
    const double fs = 48000.0;
    for (bool stereo : { true, false })
    {
        SCOPED_TRACE (stereo ? "stereo" : "mono output");
        const float wet = 1.0f;
        auto delay = makeDelay (fs, wet);
        DelayControls controls;
        controls.timeMs = 100.0f;
        controls.feedbackPercent = 100.0f;
        controls.tone = 10.0f;
        controls.pingPong = true;

        const size_t d = 4800;
        auto in = silence (d * 5);
        in.left[0] = 1.0f; // left only, or the mono sample
        if (! stereo)
            in.right[0] = 1.0f;
        const auto out = runDelay (*delay, in, controls, wet, stereo);

        // The input pair goes to the left line as its mean; each repeat changes side.
        EXPECT_FLOAT_EQ (out.left[d], stereo ? 0.5f : 1.0f);
        for (size_t k = 1; k <= 4; ++k)
        {
            SCOPED_TRACE (k);
            const double left = energy (out.left, k * d - 2, k * d + 2400);
            const double right = stereo ? energy (out.right, k * d - 2, k * d + 2400) : 0.0;
            if (k % 2 == 1)
            {
                EXPECT_GT (left, 1.0e-6);
                EXPECT_LE (right, 1.0e-6 * left);
            }
            else if (stereo)
            {
                EXPECT_GT (right, 1.0e-6);
                EXPECT_LT (left, 1.0e-6 * right);
            }
            else
            {
                // Mono output hears the left line only: the right repeats are silent.
                EXPECT_LT (left, 1.0e-12);
            }
        }
    }
}

TEST (StereoDelay, FullFeedbackStaysBounded)
{
    // 100 % feedback is a gain of 0.92 through a tanh: each line holds at
    // most the input plus 1, so the output never exceeds 1 + mix * 2.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (bool pingPong : { false, true })
    {
        SCOPED_TRACE (pingPong);
        const float wet = 1.0f;
        auto delay = makeDelay (48000.0, wet);
        DelayControls controls;
        controls.timeMs = 20.0f;
        controls.feedbackPercent = 100.0f;
        controls.tone = 10.0f;
        controls.pingPong = pingPong;

        auto in = silence (48000 * 8);
        for (size_t i = 0; i < in.left.size() / 2; ++i)
        {
            in.left[i] = noise (rng);
            in.right[i] = noise (rng);
        }
        const auto out = runDelay (*delay, in, controls, wet);
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i]));
            ASSERT_LE (std::abs (out.left[i]), 3.0f);
            ASSERT_LE (std::abs (out.right[i]), 3.0f);
        }
        // The band-passed repeats die away once the input stops.
        EXPECT_LT (energy (out.left, out.left.size() - 4800, out.left.size()), 1.0e-3);
    }
}

TEST (StereoDelay, FadedOutDelayResetsSoItRestartsFromSilence)
{
    const double fs = 48000.0;
    float wet = 0.5f;
    auto delay = makeDelay (fs, wet);
    DelayControls controls;
    controls.timeMs = 1000.0f;
    controls.feedbackPercent = 50.0f;

    // An impulse enters the line, then the delay is switched off before it returns.
    auto in = silence (4800);
    in.left[0] = 1.0f;
    runDelay (*delay, in, controls, wet);
    EXPECT_TRUE (delay->isActive());

    wet = 0.0f;
    int chunks = 0;
    while (delay->isActive() && chunks < 1000)
    {
        runDelay (*delay, silence (512), controls, wet);
        ++chunks;
    }
    EXPECT_FALSE (delay->isActive());
    // The wet level moves 30 % per chunk: 0.5 * 0.7^k <= 1e-4 after 24 chunks, reset on the next.
    EXPECT_EQ (chunks, 25);

    // Back on: the old impulse is gone, and the first chunk takes its time at once.
    wet = 0.5f;
    controls.timeMs = 50.0f;
    const auto out = runDelay (*delay, silence (96000), controls, wet);
    EXPECT_EQ (energy (out.left, 0, out.left.size()), 0.0);
    EXPECT_DOUBLE_EQ (delay->getCurrentDelay(), 2400.0);
}
