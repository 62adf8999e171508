#include "CaptureTestSupport.h"
#include "capture/CaptureReader.h"
#include "support/AllocationCounter.h"
#include "support/CraftedCaptureStates.h"
#include "support/LoudnessReference.h"
#include "support/UnboundedCapture.h"

#include <limits>

using namespace capturetest;
using namespace sumira_test;
using nlohmann::json;

// What a capture may send the chain, and which captures are refused as far
// too loud: the model's output, after its loudness correction, never goes
// beyond +-16 (+24 dBFS), and a capture whose loudness lies above +24 dB is
// not loaded at all.
namespace
{
constexpr double rate = 48000.0;
constexpr float bound = 16.0f;
const juce::String tooLoud = olnam::captureTooLoudMessage;

// Long enough for any crossfade (30 ms) to be over.
const int settled = (int) (0.05 * rate);

// The loudness of an identity capture: the test phrase's own.
double identityLoudness()
{
    return referenceLoudnessDb (referenceTestPhrase (rate), rate);
}

// A plain gain whose measured loudness is `loudnessDb`.
json gainCaptureAt (double loudnessDb)
{
    return linearCapture ({ (float) std::pow (10.0, (loudnessDb - identityLoudness()) / 20.0) });
}

// A LeakyReLU WaveNet deep enough to measure far beyond +24 dB.
json runawayCapture()
{
    return unboundedWaveNetCapture (10, 8, 1.0f);
}

float peakOf (const std::vector<float>& x)
{
    float peak = 0.0f;
    for (const float v : x)
        peak = std::max (peak, std::abs (v));
    return peak;
}
} // namespace

TEST (CaptureBounds, ModelOutputPastTheBoundIsClippedAndWithinItUntouched)
{
    // Unity gains (no drive, loudness at the target): what the model sends is what plays.
    CapturePlayer player;
    player.prepare (rate, 64);
    player.setCapture (makeCapture (gainOf (1.0), rate, -18.0));
    play (player, std::vector<float> ((size_t) settled, 0.0f), 64);

    const float max = std::numeric_limits<float>::max();
    const std::vector<float> sent { 0.0f,   0.123456f, -3.0f,  15.999999f, -15.999999f, 16.0f, -16.0f,
                                    16.00001f, -17.0f, 1.0e6f, -1.0e30f,    max,          -max,  1.5f };
    const auto y = play (player, sent, 64);
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ (y[i], std::clamp (sent[i], -bound, bound)) << sent[i];
}

TEST (CaptureBounds, ARunawayModelStaysWithinTheBoundDirectResampledAndInACrossfade)
{
    // A model a million times louder than its input, at the host's rate and
    // at a rate the player resamples from, one capture crossfading into the
    // next, at full drive and a loudness that asks for 30 dB more: nothing the
    // model sends passes +-16 before that correction, so nothing plays louder
    // than +-16 raised by 30 dB, and clipping it allocates nothing.
    for (const std::optional<double> modelRate : { std::optional<double>(), std::optional<double> (44100.0) })
    {
        SCOPED_TRACE (modelRate.value_or (rate));
        CapturePlayer player;
        player.prepare (rate, 256);
        const auto runaway = [&] { return makeCapture (std::make_unique<ScriptedModel> (gainOf (1.0e6)), rate, -60.0, modelRate); };
        player.setCapture (runaway());
        auto x = sine (4096, 220.0, rate, 0.5f);

        std::size_t allocations = 0;
        float peak = 0.0f;
        for (int post = 0; post < 2; ++post)
        {
            if (post == 1)
                player.setCapture (runaway()); // crossfades from the first
            for (int round = 0; round < 4; ++round)
            {
                auto y = x;
                const AllocationCounter counter;
                for (int start = 0; start < (int) y.size(); start += 256)
                    player.process (y.data() + start, 256, 24.0f, -18.0f);
                allocations += counter.allocations();
                peak = std::max (peak, peakOf (y));
            }
        }
        const float correction = std::pow (10.0f, 30.0f / 20.0f);
        EXPECT_LE (peak, bound * correction * 1.0001f);
        EXPECT_GE (peak, bound * correction * 0.999f);
        EXPECT_EQ (allocations, 0u);
        player.freeRetired();
    }
}

TEST (CaptureBounds, ACaptureLouderThanTwentyFourDbIsRefused)
{
    // Judged by the loudness it would play at: measured, or the figure given with it.
    struct Case
    {
        const char* what;
        json document;
        std::optional<double> savedLoudness;
        bool refused;
    };
    const Case cases[] = {
        { "a typical level, -18 dB", gainCaptureAt (-18.0), {}, false },
        { "loud, 0 dB", gainCaptureAt (0.0), {}, false },
        { "just below +24 dB", gainCaptureAt (23.9), {}, false },
        { "just above +24 dB", gainCaptureAt (24.1), {}, true },
        { "a LeakyReLU WaveNet that runs away", runawayCapture(), {}, true },
        { "saved at +24 dB", gainCaptureAt (-18.0), 24.0, false },
        { "saved above +24 dB", gainCaptureAt (-18.0), 24.5, true },
        { "saved at a figure beyond any level", gainCaptureAt (-18.0), 1.0e300, true },
        { "a runaway WaveNet saved at a level it plays at", runawayCapture(), -18.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        const auto capture = olnam::parseCapture (juce::String (c.document.dump()), {}, rate, c.savedLoudness, error);
        EXPECT_EQ (capture == nullptr, c.refused) << error;
        EXPECT_EQ (error, c.refused ? tooLoud : juce::String());
        if (capture != nullptr && ! c.savedLoudness.has_value())
        {
            EXPECT_LE (capture->playbackLoudness, 24.0);
        }
    }
}

TEST (CaptureBounds, TheSlotRefusesATooLoudCaptureFromAFileOrAProjectAndKeepsTheProjectsOwn)
{
    ScratchFolder scratch;
    const auto runaway = runawayCapture().dump();
    const auto runawayFile = scratch.write ("Runaway.nam", runaway);
    const auto playingFile = scratch.write ("Playing.nam", gainCaptureAt (-20.0));

    const auto properties = [] (const juce::var& path, const juce::var& name, const juce::var& data, const juce::var& loudness) {
        juce::ValueTree tree ("KELTO");
        const std::pair<const char*, juce::var> values[] = { { "namPath", path }, { "namName", name }, { "namData", data }, { "namLoudness", loudness } };
        for (const auto& [property, value] : values)
            if (! value.isVoid())
                tree.setProperty (property, value, nullptr);
        return tree;
    };
    const auto saved = [] (CaptureSlot& slot) {
        juce::ValueTree tree ("KELTO");
        slot.writeState (tree);
        return tree;
    };

    // Loaded by the user: refused like any file the slot cannot play; the capture playing plays on.
    {
        CapturePlayer player;
        player.prepare (rate, 256);
        CaptureSlot slot (player, "nam");
        slot.setHostRate (rate);
        slot.requestLoad (playingFile);
        ASSERT_TRUE (finishLoading (slot));
        slot.requestLoad (runawayFile);
        ASSERT_TRUE (finishLoading (slot));
        EXPECT_EQ (slot.errorText(), tooLoud);
        EXPECT_EQ (slot.displayName(), "Playing");
    }

    // Restored from a project: refused, and the project's capture is saved back as it came.
    struct Case
    {
        const char* what;
        juce::ValueTree restored;
        juce::String error;
        juce::String shownAs;
    };
    const juce::String unreadable = "The saved capture couldn't be read: ";
    const Case cases[] = {
        { "data with no loudness: measured", properties (runawayFile, "Runaway", encodedCapture (runaway), {}),
          unreadable + tooLoud, "Runaway" },
        { "data saved at a loudness above +24 dB", properties ({}, "Loud", encodedCapture (gainCaptureAt (-18.0).dump()), 30.0),
          unreadable + tooLoud, "Loud" },
        { "a path only: the file read and measured", properties (runawayFile, "Runaway amp", {}, {}), tooLoud,
          "Runaway amp" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CapturePlayer player;
        player.prepare (rate, 256);
        CaptureSlot slot (player, "nam");
        slot.setHostRate (rate);
        slot.restoreState (c.restored);
        EXPECT_EQ (slot.errorText(), c.error);
        EXPECT_EQ (slot.displayName(), c.shownAs);
        EXPECT_FALSE (slot.currentInfo().has_value());
        EXPECT_TRUE (saved (slot).isEquivalentTo (c.restored)) << saved (slot).toXmlString();
    }
}
