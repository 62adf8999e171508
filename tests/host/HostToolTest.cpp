#include "HostToolRun.h"
#include "HostedBundle.h"

#include "DemoPhrase.h"
#include "WavFiles.h"
#include "support/CaptureDocuments.h"
#include "support/SignalChecks.h"

#include <regex>

namespace
{
constexpr auto run = runHostTool;
} // namespace

class HostTool : public testing::Test
{
protected:
    void SetUp() override { folder = juce::File::createTempFile ("sumira-host-test"); folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }
    juce::File folder;
};

TEST_F (HostTool, InfoDescribesThePlugIn)
{
    const auto result = run ({ "info", SUMIRA_VST3_PATH });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("name:         Sumira")) << result.output;
    EXPECT_TRUE (result.output.contains ("manufacturer: Corvantine Audio"));
    EXPECT_TRUE (result.output.contains ("version:      1.0.0"));
    EXPECT_TRUE (result.output.contains ("parameters (36"));
    EXPECT_TRUE (result.output.contains ("delayDivision"));
    EXPECT_TRUE (result.output.contains ("latency:      6 samples at 48000 Hz"));
}

TEST_F (HostTool, RendersTheDemoPhraseAndRoundTripsState)
{
    const auto demo = folder.getChildFile ("demo.wav");
    const auto out = folder.getChildFile ("out.wav");
    const auto state = folder.getChildFile ("state.bin");

    auto result = run ({ "demo", demo.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    result = run ({ "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out.getFullPathName(), "--block", "300",
                    "--bpm", "90", "--set", "quality=2x", "--set", "bypass=on", "--state-out",
                    state.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // One line: latency, peak and speed. Bypassed, the demo's -12 dBFS comes out.
    const std::regex line (R"(latency 4 samples, peak -1[12]\.\d dBFS, real-time factor \d+\.\d{3}\n?)");
    EXPECT_TRUE (std::regex_match (result.output.toStdString(), line)) << result.output;

    // Latency-compensated: aligned with the input after the bypass crossfade.
    juce::AudioBuffer<float> in, rendered;
    double inRate = 0, outRate = 0;
    juce::String error;
    ASSERT_TRUE (sumira::host::readAudioFile (demo, in, inRate, error)) << error;
    ASSERT_TRUE (sumira::host::readAudioFile (out, rendered, outRate, error)) << error;
    EXPECT_EQ (outRate, 48000.0);
    ASSERT_EQ (rendered.getNumSamples(), in.getNumSamples());
    for (int i = 2000; i < in.getNumSamples(); ++i)
        ASSERT_NEAR (rendered.getSample (1, i), in.getSample (0, i), 1.0e-6) << i;

    // The saved state carries quality and bypass into the next run.
    result = run ({ "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out.getFullPathName(), "--state-in",
                    state.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.startsWith ("latency 4 samples, peak -1")) << result.output;
}

TEST_F (HostTool, RendersThroughACaptureAlignedWithItsLatency)
{
    // A 44.1 kHz capture at 48 kHz: the plug-in resamples it, and the output
    // still lines up with the input once the latency it reports is compensated.
    const auto capture = folder.getChildFile ("Chain.nam");
    const auto identity = sumira_test::linearCapture ({ 1.0f }, std::nullopt);
    ASSERT_TRUE (capture.replaceWithText (sumira_test::sequentialCapture (identity, 44100.0).dump()));

    const int length = 24000, at = 12000;
    juce::AudioBuffer<float> click (1, length);
    click.clear();
    click.setSample (0, at, 0.5f);
    const auto in = folder.getChildFile ("click.wav"), out = folder.getChildFile ("out.wav");
    juce::String error;
    ASSERT_TRUE (sumira::host::writeWavFile (in, click, 48000.0, sumira::host::SampleFormat::float32, error)) << error;

    // Everything around the capture out of the way: flat equaliser, no cabinet or effects.
    juce::StringArray linear;
    for (const auto* setting : { "gateOn=off", "boostOn=off", "delayOn=off", "reverbOn=off", "cabOn=off", "quality=8x",
                                 "gain=5", "bass=5", "mid=5", "treble=5.5", "presence=5", "depth=4", "master=5",
                                 "lowCut=20", "highCut=20000", "outGain=10" })
        linear.addArray ({ "--set", setting });
    const auto state = folder.getChildFile ("with-capture.state");
    juce::StringArray args { "render",    SUMIRA_VST3_PATH,         in.getFullPathName(), out.getFullPathName(),
                             "--capture", capture.getFullPathName(), "--state-out",        state.getFullPathName() };
    args.addArray (linear);
    const auto result = run (args);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // The oversamplers' 6 samples and the resampler's 51.
    EXPECT_TRUE (result.output.startsWith ("latency 57 samples")) << result.output;

    juce::AudioBuffer<float> rendered;
    double rate = 0.0;
    ASSERT_TRUE (sumira::host::readAudioFile (out, rendered, rate, error)) << error;
    ASSERT_EQ (rendered.getNumSamples(), length);
    int peakAt = 0;
    for (int i = 0; i < length; ++i)
        if (std::abs (rendered.getSample (0, i)) > std::abs (rendered.getSample (0, peakAt)))
            peakAt = i;
    EXPECT_NEAR (peakAt, at, 1);
    EXPECT_GT (std::abs (rendered.getSample (0, peakAt)), 0.05f);

    // A host that prepares before it restores the project hears the same: the
    // settings then reach a playing plug-in and glide to their values, and the
    // filters that follow a glide are redesigned only once it has moved far
    // enough, so the two agree to some 50 dB below the click.
    auto prepareFirst = args;
    prepareFirst.add ("--prepare-first");
    const auto other = run (prepareFirst);
    ASSERT_EQ (other.exitCode, 0) << other.output;
    EXPECT_TRUE (other.output.startsWith ("latency 57 samples")) << other.output;
    juce::AudioBuffer<float> renderedOtherWay;
    ASSERT_TRUE (sumira::host::readAudioFile (out, renderedOtherWay, rate, error)) << error;
    ASSERT_EQ (renderedOtherWay.getNumSamples(), length);
    for (int i = 0; i < length; ++i)
        ASSERT_NEAR (renderedOtherWay.getSample (0, i), rendered.getSample (0, i), 1.0e-3f) << i;

    // A later --set amp= chooses another amp: the capture the plug-in holds
    // still sets the latency, so choosing an amp never moves it; a file the
    // plug-in cannot read fails clearly.
    args.addArray ({ "--set", "amp=RAVEN" });
    const auto raven = run (args);
    EXPECT_TRUE (raven.exitCode == 0 && raven.output.startsWith ("latency 57 samples")) << raven.output;
    // A capture given with a state that carries another one replaces it: a
    // 48 kHz capture plays without the resampler.
    const auto direct = folder.getChildFile ("Direct.nam");
    ASSERT_TRUE (direct.replaceWithText (sumira_test::linearCapture ({ 1.0f }, 48000.0).dump()));
    juce::StringArray replacing { "render",    SUMIRA_VST3_PATH,        in.getFullPathName(), out.getFullPathName(),
                                  "--capture", direct.getFullPathName(), "--state-in",        state.getFullPathName() };
    replacing.addArray (linear);
    const auto replaced = run (replacing);
    EXPECT_TRUE (replaced.exitCode == 0 && replaced.output.startsWith ("latency 6 samples")) << replaced.output;

    ASSERT_TRUE (capture.replaceWithText ("{ not a capture"));
    const auto refused = run ({ "render", SUMIRA_VST3_PATH, in.getFullPathName(), out.getFullPathName(), "--capture",
                                capture.getFullPathName() });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.output.contains ("did not take the capture " + capture.getFullPathName())) << refused.output;
}

TEST_F (HostTool, AQualityChangeWhileACapturePlaysNeverSteps)
{
    // A 1 kHz sine at 0.5 through an identity capture at the host's rate,
    // the quality moved by the host while it plays: no sample step after the
    // change exceeds the largest of the steady output's by more than 30 %.
    // The change lands at the start of one of three blocks of 128 samples (2
    // 2/3 periods), so one of them finds a jump where it makes a large step.
    const double rate = 48000.0;
    const int block = 128, settled = 4800, switchBlocks[] = { 70, 71, 72 };
    const int length = switchBlocks[2] * block + 2 * settled;
    juce::AudioBuffer<float> sine (1, length);
    for (int i = 0; i < length; ++i)
        sine.setSample (0, i, 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * i / rate));
    const auto in = folder.getChildFile ("sine.wav"), out = folder.getChildFile ("out.wav");
    juce::String error;
    ASSERT_TRUE (sumira::host::writeWavFile (in, sine, rate, sumira::host::SampleFormat::float32, error)) << error;
    const auto capture = folder.getChildFile ("Identity.nam");
    ASSERT_TRUE (capture.replaceWithText (sumira_test::linearCapture ({ 1.0f }, rate).dump()));

    struct Case
    {
        const char *from, *to;
        bool bypassed;
    };
    for (const auto& c : { Case { "8x", "2x", false }, Case { "2x", "8x", false }, Case { "8x", "4x", false },
                           Case { "8x", "2x", true } })
        for (const int switchBlock : switchBlocks)
        {
            SCOPED_TRACE (juce::String (c.from) + " to " + c.to + (c.bypassed ? ", bypassed" : "") + ", block "
                          + juce::String (switchBlock));
            const int switchAt = switchBlock * block;
            // Half a block before the change's block, so it lands at that block's start.
            const auto at = juce::String ((switchAt - block / 2) / rate, 9);
            juce::StringArray args { "render",    SUMIRA_VST3_PATH,         in.getFullPathName(), out.getFullPathName(),
                                     "--capture", capture.getFullPathName(), "--block",            juce::String (block),
                                     "--set-at",  at + ":quality=" + c.to };
            for (const auto* setting : { "gateOn=off", "boostOn=off", "delayOn=off", "reverbOn=off", "cabOn=off" })
                args.addArray ({ "--set", setting });
            args.addArray ({ "--set", juce::String ("quality=") + c.from, "--set",
                             juce::String ("bypass=") + (c.bypassed ? "on" : "off") });
            const auto result = run (args);
            ASSERT_EQ (result.exitCode, 0) << result.output;

            juce::AudioBuffer<float> rendered;
            double outRate = 0.0;
            ASSERT_TRUE (sumira::host::readAudioFile (out, rendered, outRate, error)) << error;
            // The file is aligned by the latency before the change: the change
            // shows a few samples early.
            const std::vector<float> y (rendered.getReadPointer (0), rendered.getReadPointer (0) + length);
            const int changeFrom = switchAt - block / 2;
            const double steady = std::max (testsupport::largestStep (y, (size_t) settled, (size_t) changeFrom),
                                            testsupport::largestStep (y, (size_t) (switchAt + settled), y.size()));
            ASSERT_GT (steady, 0.01);
            const double atTheChange = testsupport::largestStep (y, (size_t) changeFrom, (size_t) (switchAt + settled));
            EXPECT_LE (atTheChange, 1.3 * steady) << "ratio " << atTheChange / steady;
        }
}

TEST_F (HostTool, ErrorsExitNonZeroWithAMessage)
{
    const auto demo = folder.getChildFile ("demo.wav");
    ASSERT_EQ (run ({ "demo", demo.getFullPathName() }).exitCode, 0);
    const auto junk = folder.getChildFile ("junk.bin");
    ASSERT_TRUE (junk.replaceWithText ("not audio, not state"));
    const auto out = folder.getChildFile ("o.wav").getFullPathName();

    const juce::StringArray cases[] = {
        { "render", folder.getChildFile ("missing.vst3").getFullPathName(), demo.getFullPathName(), out },
        { "render", SUMIRA_VST3_PATH, junk.getFullPathName(), out },
        { "render", SUMIRA_VST3_PATH, folder.getFullPathName(), out },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out, "--set", "noSuchParameter=1" },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out, "--set", "quality=2" },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out, "--set-at", "quality=2x" },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out, "--set-at", "soon:quality=2x" },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out, "--set-at", "1:noSuchParameter=1" },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out, "--set-at", "1:quality=2" },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out, "--set", "outGain=loud" },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out, "--rate", "fast" },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out, "--state-in", junk.getFullPathName() },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out, "--block" },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), out, "--capture", folder.getChildFile ("none.nam").getFullPathName() },
        { "render", SUMIRA_VST3_PATH, demo.getFullPathName(), folder.getFullPathName() },
        { "info" },
        { "frobnicate" },
    };
    for (const auto& args : cases)
    {
        const auto result = run (args);
        EXPECT_GT (result.exitCode, 0) << args.joinIntoString (" ") << "\n" << result.output;
        EXPECT_TRUE (result.output.contains ("sumira-host:")) << args.joinIntoString (" ") << "\n" << result.output;
    }
}

TEST (DemoPhrase, DeterministicDiGuitarAtMinusTwelveDecibels)
{
    const auto phrase = sumira::host::makeDemoPhrase (48000.0);
    EXPECT_EQ (phrase.getNumChannels(), 1);
    EXPECT_EQ (phrase.getNumSamples(), 6 * 48000);
    EXPECT_NEAR (sumira::host::peakDecibels (phrase), -12.0, 0.01);

    const auto again = sumira::host::makeDemoPhrase (48000.0);
    for (int i = 0; i < phrase.getNumSamples(); ++i)
        ASSERT_EQ (phrase.getSample (0, i), again.getSample (0, i));

    // Notes all the way: no second of it is silent, and it ends in silence.
    for (int second = 0; second < 6; ++second)
    {
        float peak = 0.0f;
        for (int i = second * 48000; i < (second + 1) * 48000 - 4800; ++i)
            peak = std::max (peak, std::abs (phrase.getSample (0, i)));
        EXPECT_GT (peak, 0.01f) << "second " << second;
    }
    EXPECT_EQ (phrase.getSample (0, phrase.getNumSamples() - 1), 0.0f);
}
