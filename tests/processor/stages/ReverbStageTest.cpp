#include "processor/stages/ReverbStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../SignalEnergy.h"

namespace
{
using testsupport::energy;

constexpr double fs = 48000.0;

struct Rig
{
    explicit Rig (float startingWet) : wet (startingWet)
    {
        reverb->prepare (fs, 512);
        reverb->reset (controls());
    }

    // Reverb on at the wet level (0..1), off at 0.
    ChunkControls controls (float size = 5.0f, float tone = 5.0f) const
    {
        ChunkControls c;
        c.parameters.reverbOn = wet > 0.0f ? 1.0f : 0.0f;
        c.parameters.reverbMix = wet * 100.0f;
        c.parameters.reverbSize = size;
        c.parameters.reverbTone = tone;
        c.smoothingRate = chainSmoothingRate (fs);
        return c;
    }

    // Runs the stage in chunks of 512 over both channels (or the left alone).
    void run (std::vector<float>& left, std::vector<float>* right, float size = 5.0f, float tone = 5.0f)
    {
        const auto c = controls (size, tone);
        for (size_t start = 0; start < left.size(); start += 512)
        {
            const auto n = std::min<size_t> (512, left.size() - start);
            float* channels[] = { left.data() + start, right != nullptr ? right->data() + start : nullptr };
            reverb->process ({ channels, right != nullptr ? 2u : 1u, n }, c);
        }
    }

    std::unique_ptr<ReverbStage> reverb = std::make_unique<ReverbStage>();
    float wet;
};
} // namespace

TEST (ReverbStage, MixesTheHighPassedReverbWithItsOwnLaw)
{
    // Reference: the framework's reverb behind two 180 Hz high-passes, mixed as
    // (1 - 0.25 w) dry + 0.45 w wet, at a fixed wet level w. A mono output feeds
    // the mono sample to both reverb inputs and keeps the left result.
    const float size = 7.0f, tone = 3.0f;
    for (float w : { 1.0f, 0.4f })
        for (bool stereo : { true, false })
        {
            SCOPED_TRACE (testing::Message() << (stereo ? "stereo" : "mono output") << ", wet " << w);
            std::vector<float> left (24000), right (24000);
            for (size_t i = 0; i < 2400; ++i)
            {
                left[i] = (float) std::sin (0.05 * (double) i) * 0.5f;
                right[i] = (float) std::sin (0.031 * (double) i) * 0.3f;
            }
            const auto dryLeft = left, dryRight = right;

            Rig rig (w);
            rig.run (left, stereo ? &right : nullptr, size, tone);

            juce::Reverb reference;
            reference.setSampleRate (fs);
            juce::Reverb::Parameters parameters;
            parameters.roomSize = 0.35f + 0.06f * size;
            parameters.damping = 0.85f - 0.075f * tone;
            parameters.wetLevel = 1.0f;
            parameters.dryLevel = 0.0f;
            parameters.width = 1.0f;
            parameters.freezeMode = 0.0f;
            reference.setParameters (parameters);
            Biquad highPassLeft, highPassRight;
            designHighPass (highPassLeft, fs, 180.0, 0.7);
            designHighPass (highPassRight, fs, 180.0, 0.7);

            std::vector<float> wetLeft (left.size()), wetRight (left.size());
            const auto& rightIn = stereo ? dryRight : dryLeft;
            for (size_t i = 0; i < left.size(); ++i)
            {
                wetLeft[i] = (float) highPassLeft.process (dryLeft[i]);
                wetRight[i] = (float) highPassRight.process (rightIn[i]);
            }
            for (size_t start = 0; start < left.size(); start += 512)
                reference.processStereo (wetLeft.data() + start, wetRight.data() + start,
                                         (int) std::min<size_t> (512, left.size() - start));

            for (size_t i = 0; i < left.size(); ++i)
            {
                ASSERT_NEAR (left[i], (1.0f - 0.25f * w) * dryLeft[i] + 0.45f * w * wetLeft[i], 1.0e-6f) << i;
                if (stereo)
                    ASSERT_NEAR (right[i], (1.0f - 0.25f * w) * dryRight[i] + 0.45f * w * wetRight[i], 1.0e-6f) << i;
                else
                    ASSERT_EQ (right[i], dryRight[i]) << i; // untouched
            }
            EXPECT_GT (energy (left, 6000, 24000), 1.0e-3); // the tail rings on after the input stops
        }
}

TEST (ReverbStage, LowsStayOutOfTheTail)
{
    // The 180 Hz high-pass in front keeps a 40 Hz tone far out of the reverb
    // compared with a 1 kHz tone of the same level.
    std::vector<double> tail;
    for (double hz : { 40.0, 1000.0 })
    {
        Rig rig (1.0f);
        std::vector<float> left (48000), right (48000);
        for (size_t i = 0; i < 24000; ++i)
            left[i] = right[i] = (float) (0.5 * std::sin (6.283185307179586 * hz * (double) i / fs));
        rig.run (left, &right);
        tail.push_back (energy (left, 26000, 48000));
    }
    EXPECT_LT (tail[0], 0.01 * tail[1]);
}

TEST (ReverbStage, FadedOutReverbResetsAndPassesTheSignalUntouched)
{
    Rig rig (0.5f);
    std::vector<float> left (4800), right (4800);
    left[0] = right[0] = 1.0f;
    rig.run (left, &right);
    EXPECT_TRUE (rig.reverb->isActive());

    // Switched off: the tail fades with the wet level, then the reverb resets once.
    rig.wet = 0.0f;
    int samples = 0;
    while (rig.reverb->isActive() && samples < 480000)
    {
        std::vector<float> l (512), r (512);
        rig.run (l, &r);
        samples += 512;
    }
    EXPECT_FALSE (rig.reverb->isActive());
    // 0.5 falls below 1e-4 after ln(5000) one-pole time constants of 15 ms.
    EXPECT_NEAR (samples / fs, 0.015 * std::log (5000.0), 512 / fs + 1.0e-3);

    // While off the signal passes bit for bit.
    std::vector<float> l (2048, 0.25f), r (2048, -0.25f);
    rig.run (l, &r);
    EXPECT_EQ (l, std::vector<float> (2048, 0.25f));
    EXPECT_EQ (r, std::vector<float> (2048, -0.25f));

    // Back on with silence in: the old tail is gone.
    rig.wet = 0.5f;
    std::vector<float> quietLeft (48000), quietRight (48000);
    rig.run (quietLeft, &quietRight);
    EXPECT_EQ (energy (quietLeft, 0, 48000) + energy (quietRight, 0, 48000), 0.0);
}
