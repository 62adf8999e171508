#include "HostedBundle.h"
#include "capture/ResamplerMath.h"
#include "support/CabinetReference.h"
#include "support/CaptureDocuments.h"
#include "support/LoudnessReference.h"
#include "support/SignalChecks.h"

#include <chrono>
#include <functional>
#include <thread>

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 256;

// CAPTURE with no capture loaded is a linear path: no gate, boost, delay or
// reverb, a flat capture equaliser (tone knobs and master at their centres),
// unity output (the chain leaves 10 dB down at 0 dB output gain) and the cuts
// out of the way.
void selectLinearCapturePath (sumira::host::HostedPlugin& plugin, bool cabinetOn, const char* cabinet)
{
    setParameters (plugin, { { "amp", "CAPTURE" }, { "gateOn", "off" }, { "boostOn", "off" }, { "delayOn", "off" },
                             { "reverbOn", "off" }, { "bass", "5" }, { "mid", "5" }, { "treble", "5.5" },
                             { "presence", "5" }, { "depth", "4" }, { "master", "5" }, { "outGain", "10" },
                             { "lowCut", "20" }, { "highCut", "20000" }, { "micPos", "40" },
                             { "cabOn", cabinetOn ? "on" : "off" }, { "cab", cabinet } });
}

// The convolution takes the response the timer hands over and fades it in:
// play silence for a while, letting the message loop run.
void settle (sumira::host::HostedPlugin& plugin)
{
    juce::AudioBuffer<float> silence (2, block * 8);
    for (int i = 0; i < 30; ++i)
    {
        silence.clear();
        plugin.processInPlace (silence);
        sumira::host::pumpMessages (5);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    for (int i = 0; i < 30; ++i)
    {
        silence.clear();
        plugin.processInPlace (silence);
    }
}

std::vector<float> impulseResponse (sumira::host::HostedPlugin& plugin, int length)
{
    juce::AudioBuffer<float> io (2, length);
    io.clear();
    io.setSample (0, 0, 1.0f);
    io.setSample (1, 0, 1.0f);
    plugin.processInPlace (io);
    return { io.getReadPointer (0), io.getReadPointer (0) + length };
}

int peakIndex (const std::vector<float>& h)
{
    return (int) (std::max_element (h.begin(), h.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })
                  - h.begin());
}

// The capture properties of the plug-in's saved state.
const char* const captureProperties[] = { "namPath", "namName", "namData", "namLoudness" };

// Has the plug-in play a capture file, as a host restoring a project that
// names it by its path only (the plug-in reads the file). A project without a
// capture comes first: the plug-in keeps a capture restored from the same path.
void loadCapture (sumira::host::HostedPlugin& plugin, const juce::String& path)
{
    auto state = plugin.getPluginState();
    ASSERT_NE (state, nullptr);
    for (const auto* property : captureProperties)
        state->removeAttribute (property);
    plugin.setPluginState (*state);
    state->setAttribute ("namPath", path);
    plugin.setPluginState (*state);
    const auto taken = plugin.getPluginState();
    ASSERT_NE (taken, nullptr);
    ASSERT_EQ (taken->getStringAttribute ("namPath"), path);
    ASSERT_NE (taken->getStringAttribute ("namData"), "");
}

class CapturePathThroughTheBundle : public HostedBundleSuite
{
protected:
    void SetUp() override
    {
        HostedBundleSuite::SetUp();
        folder = juce::File::createTempFile ("sumira-capture-path");
        folder.createDirectory();
    }
    void TearDown() override
    {
        // No capture for the next test.
        if (auto state = plugin().getPluginState())
        {
            for (const auto* property : captureProperties)
                state->removeAttribute (property);
            plugin().setPluginState (*state);
        }
        folder.deleteRecursively();
    }

    juce::String write (const juce::String& name, const nlohmann::json& document) const
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (document.dump()));
        return file.getFullPathName();
    }

    juce::File folder;
};
} // namespace

TEST_F (CapturePathThroughTheBundle, IdentityCapturePlaysAtItsNormalisationPlusTheMakeUp)
{
    // The capture is measured with the test phrase and brought to -18 dB; the
    // capture path adds its 10.5 dB make-up. At 1 kHz the rest of the path is flat.
    auto& p = plugin();
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        // Loaded at the rate it plays at: a capture keeps the loudness it was
        // first measured at when the rate changes later.
        selectLinearCapturePath (p, false, "4x12 Modern");
        setParameters (p, { { "gain", "5" } });
        p.prepare (rate, block);
        loadCapture (p, write ("identity.nam", sumira_test::linearCapture ({ 1.0f }, rate)));
        settle (p);

        const int length = (int) rate / 2;
        juce::AudioBuffer<float> io (2, length);
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 2; ++c)
                io.setSample (c, i, 0.1f * (float) std::sin (2.0 * M_PI * 1000.0 * i / rate));
        p.processInPlace (io);

        const double loudness = sumira_test::referenceLoudnessDb (sumira_test::referenceTestPhrase (rate), rate);
        const double expectedDb = -18.0 - loudness + 10.5;
        const double gainDb = 20.0 * std::log10 (io.getRMSLevel (0, length / 2, length / 2) / (0.1 / std::sqrt (2.0)));
        EXPECT_NEAR (gainDb, expectedDb, 0.05) << "loudness " << loudness;
    }
}

TEST_F (CapturePathThroughTheBundle, ImpulseOfAResampledCaptureLandsAtTheReportedLatency)
{
    // Chains around an identity never follow the host's rate: a capture whose
    // rate differs from the host's plays through the resampler, and the
    // latency the host is told covers it.
    auto& p = plugin();
    for (const double hostRate : { 48000.0, 44100.0 })
        for (const double captureRate : { 48000.0, 44100.0 })
        {
            SCOPED_TRACE (juce::String (captureRate) + " Hz capture at " + juce::String (hostRate) + " Hz");
            const auto identity = sumira_test::linearCapture ({ 1.0f }, std::nullopt);
            loadCapture (p, write ("chain.nam", sumira_test::sequentialCapture (identity, captureRate)));
            selectLinearCapturePath (p, false, "4x12 Modern");
            setParameters (p, { { "quality", "8x" } });
            p.prepare (hostRate, block);
            settle (p);
            const int latency = p.settleLatency();
            const int player = std::max (resamplerLatency (hostRate, 48000.0), resamplerLatency (hostRate, captureRate));
            EXPECT_EQ (latency, 6 + player);

            const auto h = impulseResponse (p, 4096);
            const int peakAt = peakIndex (h);
            const float peak = std::abs (h[(size_t) peakAt]);
            ASSERT_GT (peak, 0.1f);
            for (int i = 0; i + 8 < latency; ++i)
                EXPECT_LT (std::abs (h[(size_t) i]), 0.05f * peak) << i;
            EXPECT_NEAR (peakAt, latency, 1);
        }
}

TEST_F (CapturePathThroughTheBundle, ImpulseStartsAtTheReportedLatency)
{
    // At 44.1 kHz the capture player's resampling latency is part of it too.
    auto& p = plugin();
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        selectLinearCapturePath (p, false, "4x12 Modern");
        p.prepare (rate, block);
        settle (p);
        const int latency = p.getLatency();

        const auto h = impulseResponse (p, 4096);
        const auto peakAt = (int) (std::max_element (h.begin(), h.end(), [] (float a, float b) {
                                       return std::abs (a) < std::abs (b);
                                   })
                                   - h.begin());
        const float peak = std::abs (h[(size_t) peakAt]);
        ASSERT_GT (peak, 0.1f);

        // Nothing of note before the latency; the response's main lobe right at it.
        for (int i = 0; i + 1 < latency; ++i)
            EXPECT_LT (std::abs (h[(size_t) i]), 0.05f * peak) << i;
        EXPECT_NEAR (peakAt, latency, 2) << "latency " << latency;
    }
}

TEST_F (CapturePathThroughTheBundle, EachCabinetFollowsItsAnalyticMagnitude)
{
    const char* cabinets[] = { "4x12 Modern", "4x12 Vintage", "2x12 Open Back", "1x12 Combo" };
    auto& p = plugin();
    for (int cabinet = 0; cabinet < 4; ++cabinet)
    {
        SCOPED_TRACE (cabinets[cabinet]);
        selectLinearCapturePath (p, true, cabinets[cabinet]);
        p.prepare (fs, block);
        settle (p);

        const auto h = impulseResponse (p, 16384);
        for (const double f : cabref::logFrequencies (100.0, 10000.0, 40))
            EXPECT_NEAR (cabref::toDb (cabref::magnitudeAt (h, f, fs)),
                         cabref::toDb (cabref::sectionMagnitude (cabinet, f, fs, 40.0, 20.0, 20000.0)), 0.1)
                << f << " Hz";
    }
}

TEST_F (CapturePathThroughTheBundle, TheLatencyReportedAfterPrepareIsTheOneOnceTheCapturePlays)
{
    // A project restored before playback; the capture resamples (44.1 kHz at
    // 48 kHz) or the player's own resampler sets the delay (48 kHz at 44.1 kHz).
    auto& p = plugin();
    struct Case
    {
        double captureRate, hostRate;
    };
    for (const auto& c : { Case { 44100.0, 48000.0 }, Case { 48000.0, 44100.0 } })
    {
        SCOPED_TRACE (juce::String (c.captureRate) + " Hz capture at " + juce::String (c.hostRate) + " Hz");
        // The parameters after the state: the host hands them over with the next block.
        const auto identity = sumira_test::linearCapture ({ 1.0f }, std::nullopt);
        loadCapture (p, write ("chain.nam", sumira_test::sequentialCapture (identity, c.captureRate)));
        selectLinearCapturePath (p, false, "4x12 Modern");
        setParameters (p, { { "quality", "8x" } });
        p.prepare (c.hostRate, block);
        const int expected = 6 + std::max (resamplerLatency (c.hostRate, 48000.0), resamplerLatency (c.hostRate, c.captureRate));
        EXPECT_EQ (p.getLatency(), expected) << "after prepare";

        settle (p);
        EXPECT_EQ (p.settleLatency(), expected) << "once the capture plays";
        const auto h = impulseResponse (p, 4096);
        EXPECT_NEAR (peakIndex (h), expected, 1);
    }
}

TEST_F (CapturePathThroughTheBundle, ChoosingAnAmpNeverMovesTheLatencyAndAShorterDelayLowersIt)
{
    auto& p = plugin();
    const auto identity = sumira_test::linearCapture ({ 1.0f }, std::nullopt);
    loadCapture (p, write ("44k.nam", sumira_test::sequentialCapture (identity, 44100.0)));
    setParameters (p, { { "quality", "8x" }, { "amp", "RAVEN" } });
    p.prepare (fs, block);
    const int with44k = 6 + resamplerLatency (fs, 44100.0);
    ASSERT_EQ (p.getLatency(), with44k);

    for (const auto* amp : { "CAPTURE", "HERON", "CAPTURE", "RAVEN", "CAPTURE" })
    {
        SCOPED_TRACE (amp);
        setParameters (p, { { "amp", amp } });
        settle (p);
        EXPECT_EQ (p.settleLatency(), with44k);
    }

    // A 48 kHz capture replacing it plays without the resampler's delay.
    loadCapture (p, write ("48k.nam", sumira_test::sequentialCapture (identity, 48000.0)));
    settle (p);
    EXPECT_EQ (p.settleLatency(), 6);
    setParameters (p, { { "amp", "RAVEN" } });
    settle (p);
    EXPECT_EQ (p.settleLatency(), 6);
}

TEST_F (CapturePathThroughTheBundle, ACaptureArrivingAfterPrepareStartsAtFullLevel)
{
    // Prepared first, as Ardour does, then given the capture: by a restore,
    // or by a change of rate that has the plug-in rebuild the capture it
    // holds. Only silence has played since prepare, so the capture plays at
    // its own level from the first block: a tone started with it is within
    // 0.1 dB of its steady level in every window of two periods from 5 ms on.
    auto& p = plugin();
    const auto identity = write ("identity.nam", sumira_test::linearCapture ({ 1.0f }, 48000.0));
    const auto toneAt = [] (double rate, double seconds) {
        juce::AudioBuffer<float> io (2, (int) (seconds * rate));
        for (int i = 0; i < io.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                io.setSample (c, i, 0.25f * (float) std::sin (2.0 * M_PI * 1000.0 * i / rate));
        return io;
    };
    struct Case
    {
        const char* what;
        double rate;
        std::function<void()> arrive;
    };
    const Case cases[] = {
        { "restored after prepare", 48000.0, [&] {
             p.prepare (48000.0, block);
             loadCapture (p, identity);
         } },
        { "rebuilt for a new rate", 44100.0, [&] {
             loadCapture (p, identity);
             p.prepare (48000.0, block);
             auto played = toneAt (48000.0, 0.2);
             p.processInPlace (played);
             p.prepare (44100.0, block);
         } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        selectLinearCapturePath (p, false, "4x12 Modern");
        setParameters (p, { { "gain", "5" } });
        c.arrive();

        auto io = toneAt (c.rate, 1.0);
        p.processInPlace (io);
        const std::vector<float> out (io.getReadPointer (0), io.getReadPointer (0) + io.getNumSamples());
        EXPECT_LE (testsupport::largestLevelDeparture (out, c.rate, 1000.0, 0.005), 0.1);
    }
}
