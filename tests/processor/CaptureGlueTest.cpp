#include "ProcessorTestSupport.h"
#include "capture/ResamplerMath.h"
#include "processor/ParameterIds.h"
#include "support/CaptureDocuments.h"

using namespace testsupport;

TEST (CaptureGlue, GearTypeOfALoadedCaptureSetsCabOn)
{
    struct Case
    {
        const char* gearType;
        float cabOnBefore, cabOnAfter;
    };
    const Case cases[] = {
        { "amp_cab", 1.0f, 0.0f },  { "amp_pedal_cab", 1.0f, 0.0f }, { "Full_Rig", 1.0f, 0.0f },
        { "amp", 0.0f, 1.0f },      { "pedal", 0.0f, 1.0f },         { "", 0.0f, 0.0f },
        { "", 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        KeltoProcessor p;
        setParameter (p, ParamID::cabOn, c.cabOnBefore);
        olnam::CaptureInfo info;
        info.gearType = c.gearType;
        p.getCaptureSlot().onCaptureLoaded (info);
        EXPECT_EQ (rawValue (p, ParamID::cabOn), c.cabOnAfter) << c.gearType;
    }
}

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 128;

// A steady tone through the chain, with everything but the amp out of the way.
std::unique_ptr<KeltoProcessor> plainChain()
{
    auto p = makeProcessor();
    for (const auto& id : { ParamID::gateOn, ParamID::cabOn, ParamID::delayOn, ParamID::reverbOn, ParamID::boostOn })
        setParameter (*p, id, 0.0f);
    return p;
}

float rms (const juce::AudioBuffer<float>& b, int start, int n)
{
    return b.getRMSLevel (0, start, n);
}
} // namespace

TEST (CaptureGlue, SwitchingToCaptureAndBackCrossfadesWithoutADip)
{
    auto p = plainChain();
    p->prepareToPlay (fs, block);

    const int total = (int) fs;
    juce::AudioBuffer<float> io (2, total);
    for (int i = 0; i < total; ++i)
        for (int c = 0; c < 2; ++c)
            io.setSample (c, i, 0.1f * (float) std::sin (2.0 * M_PI * 220.0 * i / fs));

    const int switchToCapture = total / 3, switchBack = 2 * total / 3;
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        if (start == switchToCapture)
            setParameter (*p, ParamID::amp, 4.0f);
        if (start == switchBack)
            setParameter (*p, ParamID::amp, 0.0f);
        juce::AudioBuffer<float> view (io.getArrayOfWritePointers(), 2, start, block);
        p->processBlock (view, midi);
    }

    // Both paths are audible at every moment of each 30 ms crossfade: no window of
    // 5 ms around the switches falls far below the quieter of the two paths.
    const int window = (int) (0.005 * fs);
    const float builtIn = rms (io, switchToCapture - 4 * window, window);
    const float capture = rms (io, switchBack - 4 * window, window);
    ASSERT_GT (builtIn, 0.0f);
    ASSERT_GT (capture, 0.0f);
    for (const int at : { switchToCapture, switchBack })
        for (int start = at - window; start < at + (int) (0.04 * fs); start += window / 2)
            EXPECT_GT (rms (io, start, window), 0.3f * std::min (builtIn, capture)) << start;
}

TEST (CaptureGlue, BuiltInPathIsDelayedByThePlayersLatencyAsFarAsItReaches)
{
    // At 192 kHz an 8 kHz capture delays the capture path by more than a
    // thousand samples; the built-in amp's alignment follows it exactly.
    const int largest = CapturePlayer::largestLatency (192000.0);
    ASSERT_GT (largest, 1023);
    for (const int latency : { 0, 1, 47, 1023, largest })
    {
        SCOPED_TRACE (latency);
        CapturePath path;
        path.prepare (192000.0, false, false, largest);
        std::vector<float> mono (3000, 0.0f);
        mono[10] = 1.0f;
        for (int start = 0; start < 3000; start += 500)
            path.alignBuiltIn (mono.data() + start, 500, latency);
        const auto peak = std::max_element (mono.begin(), mono.end()) - mono.begin();
        EXPECT_EQ (peak, 10 + latency);
        EXPECT_EQ (mono[(size_t) peak], 1.0f);
    }
}

TEST (CaptureGlue, ALatencyBroughtByATakenCaptureDelaysTheDryPathToo)
{
    // Bypassed, the output is the input delayed by the chain's latency; once an
    // 8 kHz capture plays at 192 kHz, that latency holds its resampler's delay.
    const double rate = 192000.0;
    const auto folder = juce::File::createTempFile ("sumira-glue");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Chain.nam");
    file.replaceWithText (
        sumira_test::sequentialCapture (sumira_test::linearCapture ({ 1.0f }, std::nullopt), 8000.0).dump());

    auto p = plainChain();
    setParameter (*p, ParamID::amp, 4.0f);
    setParameter (*p, ParamID::bypass, 1.0f);
    p->prepareToPlay (rate, 512);
    const int withoutCapture = p->getLatencySamples();
    juce::ValueTree state ("KELTO");
    state.setProperty ("namPath", file.getFullPathName(), nullptr);
    p->getCaptureSlot().restoreState (state);

    const int total = (int) (0.2 * rate);
    juce::AudioBuffer<float> io (2, total);
    for (int i = 0; i < total; ++i)
        for (int c = 0; c < 2; ++c)
            io.setSample (c, i, i % 1000 == 7 ? 1.0f : 0.0f);
    const auto input = io;
    render (*p, io, 512);
    ASSERT_TRUE (p->getCapturePlayer().hasCapture.load());

    const int latency = withoutCapture - resamplerLatency (rate, 48000.0) + resamplerLatency (rate, 8000.0);
    ASSERT_GT (latency, 1024);
    for (int i = total / 2; i < total; ++i)
        ASSERT_NEAR (io.getSample (0, i), input.getSample (0, i - latency), 1.0e-6) << i;
    folder.deleteRecursively();
}
