#include "CaptureTestSupport.h"
#include "capture/CaptureSlot.h"
#include "capture/ResamplerMath.h"

using namespace capturetest;
using namespace sumira_test;

namespace
{
juce::ValueTree stateNaming (const juce::String& path)
{
    juce::ValueTree state ("KELTO");
    if (path.isNotEmpty())
        state.setProperty ("namPath", path, nullptr);
    return state;
}

juce::String savedPath (const CaptureSlot& slot)
{
    juce::ValueTree state ("KELTO");
    state.setProperty ("namPath", "stale", nullptr);
    slot.writeState (state);
    return state.getProperty ("namPath", "(none)").toString();
}
} // namespace

TEST (CaptureSlot, RestoresTheCaptureItsStateNamesByAnAbsolutePath)
{
    ScratchFolder scratch;
    const auto path = scratch.write ("Clean.nam", linearCapture ({ 0.5f }));
    CapturePlayer player;
    player.prepare (48000.0, 256);
    CaptureSlot slot (player, "nam");

    struct Case
    {
        const char* what;
        juce::String path;
        bool plays;
    };
    const Case cases[] = {
        { "an absolute path", path, true },
        { "no path", {}, false },
        { "a relative path", "Clean.nam", false },
        { "a path from another system", "C:\\Captures\\Clean.nam", false },
        { "a missing file", scratch.file ("Gone.nam").getFullPathName(), false },
        { "the same file again", path, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        slot.restoreState (stateNaming (c.path));
        ASSERT_EQ (slot.getCurrent() != nullptr, c.plays);
        if (c.plays)
        {
            EXPECT_EQ (slot.getCurrent()->displayName, "Clean");
            EXPECT_EQ (savedPath (slot), path);
        }
        else
        {
            EXPECT_EQ (savedPath (slot), "(none)");
        }

        // What the slot holds is what the player plays, once the crossfade is over.
        play (player, std::vector<float> (4096, 0.0f), 256);
        EXPECT_EQ (player.hasCapture.load(), c.plays);
        slot.pollLoader(); // frees what the audio thread retired
    }
    EXPECT_EQ (slot.getErrorText(), "");
}

TEST (CaptureSlot, ANewHostRateRebuildsTheCaptureAtItsLoudness)
{
    ScratchFolder scratch;
    // A chain resamples, so at every host rate it measures a little differently;
    // the rebuild must keep the figure it was first measured at.
    const auto path = scratch.write ("Chain.nam", sequentialCapture (linearCapture ({ 0.3f }, std::nullopt), 44100.0));
    CapturePlayer player;
    CaptureSlot slot (player, "nam");
    player.prepare (48000.0, 256);
    slot.setHostRate (48000.0);
    slot.restoreState (stateNaming (path));
    ASSERT_NE (slot.getCurrent(), nullptr);
    const double loudness = slot.getCurrent()->playbackLoudness;

    struct Case
    {
        double rate;
        bool runsDirectly;
    };
    for (const auto& c : { Case { 48000.5, false }, Case { 44100.0, true }, Case { 96000.0, false } })
    {
        SCOPED_TRACE (c.rate);
        player.prepare (c.rate, 256);
        slot.setHostRate (c.rate);
        ASSERT_NE (slot.getCurrent(), nullptr);
        EXPECT_EQ (slot.getCurrent()->playbackLoudness, loudness);

        // It plays at the new rate with the latency of its resampler.
        play (player, std::vector<float> (8192, 0.0f), 256);
        EXPECT_TRUE (player.hasCapture.load());
        const int expected = c.runsDirectly ? resamplerLatency (c.rate, 48000.0)
                                            : std::max (resamplerLatency (c.rate, 48000.0), resamplerLatency (c.rate, 44100.0));
        EXPECT_EQ (player.latency.load(), expected);
        slot.pollLoader();
    }
}
