#include "HostedBundle.h"

#include "capture/ResamplerMath.h"

class HostedAudio : public HostedBundleSuite
{
protected:
    void TearDown() override
    {
        setParameters (plugin(), { { "quality", "8x" }, { "bypass", "off" }, { "outGain", "0" } });
        ASSERT_TRUE (plugin().setMainBusChannels (2, 2));
    }
};

// The oversamplers' share (2x/4x/8x) plus the capture player's resampler share,
// which it reports whether or not a capture is loaded.
TEST_F (HostedAudio, ReportedLatencyFollowsQualityAndRate)
{
    struct Case
    {
        double rate;
        const char* quality;
        int oversampling;
        int resampler;
    };
    const Case cases[] = {
        { 48000.0, "2x", 4, 0 },  { 48000.0, "4x", 6, 0 },  { 48000.0, "8x", 6, 0 },
        { 44100.0, "2x", 4, 47 }, { 44100.0, "8x", 6, 47 }, { 96000.0, "4x", 6, 96 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + c.quality);
        EXPECT_EQ (resamplerLatency (c.rate, 48000.0), c.resampler);

        // Chosen before playback: reported by the time preparing is done.
        setParameters (plugin(), { { "quality", c.quality } });
        plugin().prepare (c.rate, 512);
        EXPECT_EQ (plugin().waitForLatency (c.oversampling + c.resampler, 2000), c.oversampling + c.resampler);
    }
}

TEST_F (HostedAudio, QualityChangeWhilePlayingIsReportedAsynchronously)
{
    setParameters (plugin(), { { "quality", "8x" } });
    plugin().prepare (48000.0, 256);
    ASSERT_EQ (plugin().waitForLatency (6, 2000), 6);

    setParameters (plugin(), { { "quality", "2x" } });
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    plugin().processInPlace (block);
    EXPECT_EQ (plugin().waitForLatency (4, 2000), 4);

    setParameters (plugin(), { { "quality", "4x" } });
    plugin().processInPlace (block);
    EXPECT_EQ (plugin().waitForLatency (6, 2000), 6);
}

// Bypassed, the output is the input delayed by exactly the reported latency,
// at unity gain whatever the output level, once the 15 ms crossfade is over.
TEST_F (HostedAudio, BypassPassesTheInputDelayedByTheLatencyAtUnityGain)
{
    struct Case
    {
        double rate;
        const char* quality;
        const char* outGain;
        int inputs;
        int block;
        int latency; // the oversamplers' share and the capture player's resampler share
    };
    const Case cases[] = {
        { 48000.0, "2x", "-24", 2, 256, 4 }, { 48000.0, "8x", "24", 2, 512, 6 }, { 44100.0, "8x", "0", 2, 480, 6 + 47 },
        { 96000.0, "4x", "12", 2, 1024, 6 + 96 }, { 48000.0, "4x", "-6", 1, 333, 6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + c.quality + ", outGain " + c.outGain + ", "
                      + juce::String (c.inputs) + " in");
        ASSERT_TRUE (plugin().setMainBusChannels (c.inputs, 2));
        setParameters (plugin(), { { "quality", c.quality }, { "outGain", c.outGain }, { "bypass", "on" } });
        plugin().prepare (c.rate, c.block);
        // A quality set before playback reaches the plug-in with the first
        // block, and the host hears of the new latency from its timer: wait for it.
        const int latency = plugin().waitForLatency (c.latency, 20000);
        ASSERT_EQ (latency, c.latency);

        const auto input = makeNoise (c.inputs, (int) (0.25 * c.rate), 0.5f, 11);
        const auto output = plugin().render (input);
        ASSERT_EQ (output.getNumChannels(), 2);

        // Skip the crossfades, which may still run through the first block: the
        // bypass's 15 ms, and the dry path's 30 ms to a new delay (a quality set
        // before playback may reach the plug-in with the first block).
        const int settled = (int) std::ceil (0.03 * c.rate) + c.block + latency;
        for (int ch = 0; ch < 2; ++ch)
        {
            // A mono input feeds both dry channels.
            const int source = std::min (ch, c.inputs - 1);
            for (int i = settled; i < output.getNumSamples(); ++i)
                ASSERT_NEAR (output.getSample (ch, i), input.getSample (source, i - latency), 1.0e-6)
                    << "channel " << ch << " sample " << i;
        }
    }
}

TEST_F (HostedAudio, PlayHeadTempoAndOddBlocksDoNotDisturbTheBypassedPath)
{
    // Blocks that are not a multiple of anything, and a tempo, through the host's play head.
    setParameters (plugin(), { { "bypass", "on" }, { "delayOn", "on" }, { "delaySync", "on" } });
    plugin().getPlayHead().setTempo (97.0);
    plugin().prepare (48000.0, 97);
    const int latency = plugin().waitForLatency (6, 20000); // 8x at 48 kHz, as the last test left it
    ASSERT_EQ (latency, 6);

    const auto input = makeNoise (2, 12000, 0.25f, 3);
    const auto output = plugin().render (input);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 2000; i < output.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (ch, i), input.getSample (ch, i - latency), 1.0e-6);

    setParameters (plugin(), { { "delayOn", "off" }, { "delaySync", "off" } });
    plugin().getPlayHead().setTempo (120.0);
}
