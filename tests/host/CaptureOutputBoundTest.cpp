#include "HostToolRun.h"
#include "HostedBundle.h"

#include "WavFiles.h"
#include "processor/dsp/Biquad.h"
#include "support/UnboundedCapture.h"

#include <array>

// A capture whose output grows without bound, played through the bundle as a
// host plays it: whatever its model sends, no more than +-16 reaches the
// chain, so the host hears at most what +-16 through the chain's own gains
// gives.
namespace
{
constexpr double fs = 48000.0;

double dbToGain (double dB)
{
    return std::pow (10.0, dB / 20.0);
}

// The most a chain of sections can raise any signal's peak: the sum of the
// magnitudes of its impulse response.
double peakGain (std::vector<Biquad> sections)
{
    double sum = 0.0;
    for (int i = 0; i < (int) (4 * fs); ++i)
    {
        double y = i == 0 ? 1.0 : 0.0;
        for (auto& section : sections)
            y = section.process (y);
        sum += std::abs (y);
    }
    return sum;
}

// The capture path's equaliser at the knobs' centres (bass, mid, presence 5,
// treble 5.5, depth 4), as the knobs' values reach it.
std::vector<Biquad> flatEqualiser()
{
    const float bass = 0.5f, mid = 0.5f, treble = 0.55f, presence = 0.5f, depth = 0.4f;
    std::vector<Biquad> eq (5);
    designLowShelf (eq[0], fs, 120.0, 0.7, (bass - 0.5) * 20.0);
    designPeak (eq[1], fs, 700.0, 0.7, (mid - 0.5) * 20.0);
    designHighShelf (eq[2], fs, 2500.0, 0.7, (treble - 0.55) * 20.0);
    designHighShelf (eq[3], fs, 5000.0, 0.7, (presence - 0.5) * 16.0);
    designPeak (eq[4], fs, 90.0, 0.9, (depth - 0.4) * 20.0);
    return eq;
}

// The low and high cuts: fourth-order Butterworths, here at 20 Hz and 20 kHz.
std::vector<Biquad> cuts (double lowCutHz, double highCutHz)
{
    std::vector<Biquad> sections (4);
    designHighPass (sections[0], fs, lowCutHz, 0.5412);
    designHighPass (sections[1], fs, lowCutHz, 1.3066);
    designLowPass (sections[2], fs, highCutHz, 0.5412);
    designLowPass (sections[3], fs, highCutHz, 1.3066);
    return sections;
}

class CaptureOutputBound : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("sumira-capture-bound");
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

TEST_F (CaptureOutputBound, ARunawayCaptureReachesTheHostNoLouderThanTheBoundThroughTheChain)
{
    // A LeakyReLU WaveNet with every weight in (0, 1), measured at some
    // +17 dB: loaded, and turned down 30 dB, the most the loudness
    // correction moves. Driven 48 dB harder than its test phrase (Input and
    // Gain at +24 dB) its model sends some 5000, which would reach the chain
    // as some 160 after that correction.
    const auto capture = folder.getChildFile ("Runaway.nam");
    ASSERT_TRUE (capture.replaceWithText (sumira_test::unboundedWaveNetCapture (3, 4, 0.03f).dump()));

    // A guitar-like tone at 0 dBFS, 0.5 s.
    const int length = (int) fs / 2;
    juce::AudioBuffer<float> tone (1, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / fs;
        tone.setSample (0, i, (float) ((std::sin (2.0 * M_PI * 110.0 * t) + 0.5 * std::sin (2.0 * M_PI * 330.0 * t)) / 1.5));
    }
    const auto in = folder.getChildFile ("tone.wav"), out = folder.getChildFile ("out.wav");
    juce::String error;
    ASSERT_TRUE (sumira::host::writeWavFile (in, tone, fs, sumira::host::SampleFormat::float32, error)) << error;

    // After the model: the loudness correction (-30 dB), the capture path's
    // 10.5 dB make-up, a flat equaliser, Master at 0 dB, no cabinet, the cuts
    // at their widest, no delay or reverb, and the output at 0 dB, which plays
    // 10 dB below unity.
    juce::StringArray args { "render", SUMIRA_VST3_PATH, in.getFullPathName(), out.getFullPathName(),
                             "--capture", capture.getFullPathName() };
    for (const auto* setting : { "inGain=24", "gain=10", "gateOn=off", "boostOn=off", "delayOn=off", "reverbOn=off",
                                 "cabOn=off", "bass=5", "mid=5", "treble=5.5", "presence=5", "depth=4", "master=5",
                                 "lowCut=20", "highCut=20000", "outGain=0" })
        args.addArray ({ "--set", setting });
    const auto result = runHostTool (args);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    juce::AudioBuffer<float> rendered;
    double rate = 0.0;
    ASSERT_TRUE (sumira::host::readAudioFile (out, rendered, rate, error)) << error;
    ASSERT_EQ (rendered.getNumSamples(), length);

    const double chainGain = dbToGain (-30.0 + 10.5 - 10.0);
    const double bound = 16.0 * dbToGain (-30.0 + 10.5) * peakGain (flatEqualiser()) * peakGain (cuts (20.0, 20000.0))
                         * dbToGain (-10.0);
    const double peak = rendered.getMagnitude (0, length);
    EXPECT_LE (peak, bound * (1.0 + 1.0e-5)) << "bound " << bound;
    // Driven this hard it plays at the bound: near +-16 through the chain's
    // gains, where the model alone would send some three hundred times that.
    EXPECT_GT (peak, 0.5 * 16.0 * chainGain);
}

TEST_F (CaptureOutputBound, TheHostToolIsRefusedACaptureFarTooLoud)
{
    // Deep enough to measure hundreds of dB: the plug-in does not take it.
    const auto capture = folder.getChildFile ("Runaway.nam");
    ASSERT_TRUE (capture.replaceWithText (sumira_test::unboundedWaveNetCapture (10, 8, 1.0f).dump()));
    juce::AudioBuffer<float> silence (1, 4800);
    silence.clear();
    const auto in = folder.getChildFile ("silence.wav");
    juce::String error;
    ASSERT_TRUE (sumira::host::writeWavFile (in, silence, fs, sumira::host::SampleFormat::float32, error)) << error;

    const auto result = runHostTool ({ "render", SUMIRA_VST3_PATH, in.getFullPathName(),
                                       folder.getChildFile ("out.wav").getFullPathName(), "--capture",
                                       capture.getFullPathName() });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.output.contains ("did not take the capture")) << result.output;
}
