#include "ProcessorHarness.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// A 20 ms burst of a 300 Hz sine starting at `at`, silence elsewhere.
std::vector<float> burst (double fs, int at, int total)
{
    std::vector<float> s ((size_t) total);
    const int length = (int) (0.02 * fs);
    for (int i = 0; i < length; ++i)
        s[(size_t) (at + i)] = (float) (0.3 * std::sin (6.283185307179586 * 300.0 * i / fs));
    return s;
}

// The lag in [lo, hi] at which y best repeats its first `window` samples after `from`.
int repeatLag (const std::vector<float>& y, int from, int window, int lo, int hi)
{
    int best = lo;
    double bestScore = -1.0;
    for (int lag = lo; lag <= hi; ++lag)
    {
        double score = 0.0;
        for (int i = from; i < from + window; ++i)
            score += (double) y[(size_t) i] * y[(size_t) (i + lag)];
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}
} // namespace

TEST (ChainEffects, DelayRepeatsTheChainOutputAtTheHostTempo)
{
    // Mix 100 and no feedback: the output is the chain's signal plus one copy
    // of it, the delay time later, whatever the amp and cabinet made of it.
    struct Case
    {
        bool sync;
        int division;
        bool withPlayHead;
        std::optional<double> hostTempo;
        int expectedLag;
    };
    const Case cases[] = {
        { false, 4, false, {}, 18240 },        // free 380 ms
        { true, 4, false, {}, 18000 },         // 1/8 D at the default 120 BPM, no play head
        { true, 2, true, std::nullopt, 24000 }, // a play head without a tempo keeps 120 BPM: 1/4
        { true, 4, true, 90.0, 24000 },        // 1/8 D at 90 BPM
        { true, 0, true, 40.0, 124800 },       // 1/2 at 40 BPM is cut at 2.6 s
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "sync " << c.sync << ", division " << c.division << ", tempo "
                                         << (c.hostTempo ? *c.hostTempo : 0.0));
        ProcessorHarness h;
        TempoPlayHead playHead (c.hostTempo);
        if (c.withPlayHead)
            h.processor->setPlayHead (&playHead);
        h.set (ParamID::gateOn, 0.0f);
        h.set (ParamID::delayOn, 1.0f);
        h.set (ParamID::delayMix, 100.0f);
        h.set (ParamID::delayFeedback, 0.0f);
        h.set (ParamID::delayTime, 380.0f);
        h.set (ParamID::delaySync, c.sync ? 1.0f : 0.0f);
        h.set (ParamID::delayDivision, (float) c.division);
        h.prepare();

        const int at = 4800;
        const int total = at + c.expectedLag + 12000;
        const auto out = h.run (burst (h.fs, at, total));
        EXPECT_DOUBLE_EQ (h.processor->getHostTempo(), c.hostTempo.value_or (120.0));

        // The chain's response to the burst, before any repeat, against the whole output.
        const int window = 4800;
        for (int channel : { 0, 1 })
            EXPECT_EQ (repeatLag (out[(size_t) channel], at, window, c.expectedLag - 200, c.expectedLag + 200),
                       c.expectedLag);
    }
}

TEST (ChainEffects, AudioThreadAllocatesNothingWithEveryEffectOn)
{
    ProcessorHarness h (48000.0, 256);
    h.set (ParamID::gateOn, 1.0f);
    h.set (ParamID::boostOn, 1.0f);
    h.set (ParamID::boostDrive, 7.0f);
    h.set (ParamID::delayOn, 1.0f);
    h.set (ParamID::delayPing, 1.0f);
    h.set (ParamID::reverbOn, 1.0f);
    TempoPlayHead playHead (100.0);
    h.processor->setPlayHead (&playHead);
    h.prepare();

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-0.2f, 0.2f);

    std::size_t allocations = 0, frees = 0;
    const auto runBlocks = [&] (int count, int size) {
        for (int b = 0; b < count; ++b)
        {
            buffer.setSize (2, size, false, false, true);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < size; ++i)
                    buffer.setSample (c, i, noise (rng));
            AllocationCounter counter;
            h.processor->processBlock (buffer, midi);
            allocations += counter.allocations();
            frees += counter.frees();
        }
    };

    runBlocks (200, 256);
    // Synced time, a quality change, and the effects fading out and resetting.
    h.set (ParamID::delaySync, 1.0f);
    h.set (ParamID::quality, 0.0f);
    runBlocks (50, 100);
    h.set (ParamID::delayOn, 0.0f);
    h.set (ParamID::reverbOn, 0.0f);
    h.set (ParamID::boostOn, 0.0f);
    runBlocks (200, 256);

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
}

TEST (ChainEffects, TapsFeedTheTunerAndTheWaveform)
{
    ProcessorHarness h;
    h.set (ParamID::inGain, 6.0f);
    h.prepare();

    std::vector<float> tone (48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) (0.2 * std::sin (6.283185307179586 * 110.0 * (double) i / 48000.0));
    h.run (tone);

    auto& p = *h.processor;
    EXPECT_NEAR (detectPitch (p.tunerRing), 110.0, 0.5);
    EXPECT_EQ (p.waveFeed.readFrameCounter(), 120u); // 48000 samples of 400
    // The feed carries the gated signal after the input gain: the gate is open.
    EXPECT_NEAR (p.waveFeed.maximum (119), 0.2f * dbToGain (6.0f), 0.01f);
    EXPECT_NEAR (p.inputPeak.peek(), 0.2f * dbToGain (6.0f), 0.001f);
    EXPECT_TRUE (p.gateOpen.load());

    // A new prepare keeps the counter, so the editor's reader sees no jump.
    p.prepareToPlay (96000.0, 512);
    EXPECT_EQ (p.waveFeed.readFrameCounter(), 120u);
    EXPECT_EQ (p.waveFeed.samplesPerFrame, 800);
    EXPECT_EQ (p.tunerRing.decimation, 8);
}
