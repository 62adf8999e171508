#include "HostedBundle.h"
#include "support/CabinetReference.h"

#include <chrono>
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

// The convolution takes its response on a thread of its own and fades it in:
// play silence for a while, letting that thread and the message loop run.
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

class CapturePathThroughTheBundle : public HostedBundleSuite
{
};
} // namespace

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
