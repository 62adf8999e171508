/*
 * Checks how KeltoProcessor takes a user impulse response from a WAV file. A loaded file's first
 * two channels are averaged, its loudness is normalised, its own sample rate is kept and it is cut
 * to at most one second. A successful load records the file's name and full path and sets the cab
 * parameter to 4 and cabOn to 1. The LoadUserIR fixture writes WAVs into a temporary folder, reads
 * and sets parameters through the processor's apvts, and fetches the loaded response with
 * getCabinetIR. A refused file must leave the name, path, parameters and response exactly as they
 * were.
 */
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <complex>
#include <filesystem>
#include <numbers>
#include <random>
#include <sys/stat.h>

namespace
{
using testsupport::Channels;
using testsupport::decayingNoise;

// Takes the vector by value and returns the scaled copy, so the caller's samples are untouched;
// used for the level test and for the quiet-file bound.
std::vector<float> scaled (std::vector<float> x, float gain)
{
    for (auto& s : x)
        s *= gain;
    return x;
}

// The loudness normalisation written out: the mean |DTFT| of the first 50 ms
// over 32 frequencies from 200 Hz in steps of x1.1 becomes 1.
std::vector<float> referenceNormalised (std::vector<float> x, double fs)
{
    // The sum runs over at most 50 ms: at 48 kHz that is 2400 samples, so a 3000-sample response
    // uses only its first 2400 and a 500-sample one uses all 500.
    const int length = std::min ((int) (0.05 * fs), (int) x.size());
    double sum = 0.0;
    for (int k = 0; k < 32; ++k)
    {
        // The frequencies run 200, 220, 242 Hz and so on, up to 200 * 1.1^31, which is about 3.8
        // kHz.
        const double f = 200.0 * std::pow (1.1, k);
        std::complex<double> acc = 0.0;
        for (int n = 0; n < length; ++n)
            acc += (double) x[(size_t) n] * std::polar (1.0, -2.0 * std::numbers::pi * f * n / fs);
        sum += std::abs (acc);
    }
    for (auto& s : x)
        s *= (float) (32.0 / sum);
    return x;
}

void expectSamplesNear (const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    // ASSERT rather than EXPECT stops at the first mismatch, and streaming n names the sample
    // index in the failure message.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t n = 0; n < actual.size(); ++n)
        ASSERT_NEAR (actual[n], expected[n], tolerance) << n;
}

class LoadUserIR : public testing::Test
{
protected:
    juce::File writeWav (const juce::String& name, const Channels& channels, double rate)
    {
        return temp.writeWav (name, channels, rate);
    }

    // getRawParameterValue holds the plain, denormalised value, so the tests compare against
    // values in the parameter's own units, such as cab 4.0.
    float parameter (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

    void setParameter (const juce::String& id, float value)
    {
        auto* p = processor.apvts.getParameter (id);
        // setValueNotifyingHost takes a normalised 0..1 value, so the plain value is converted
        // through the parameter's range first.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // getCabinetIR returns the samples and writes their sample rate into rate.
    std::vector<float> loadedResponse (double& rate) { return processor.getCabinetIR (rate); }

    // Members are constructed in declaration order, so JUCE is initialised before the processor is
    // built and shut down only after the processor is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TempFolder temp;
    // This reference points into temp, which is declared above it, so it is bound to an already
    // constructed object.
    const juce::File& folder = temp.folder;
    KeltoProcessor processor;
};
} // namespace

TEST_F (LoadUserIR, StereoFileBecomesTheAverageOfItsChannels)
{
    const auto left = decayingNoise (3000, 1), right = decayingNoise (3000, 2);
    std::vector<float> average (3000);
    for (size_t n = 0; n < average.size(); ++n)
        average[n] = (left[n] + right[n]) * 0.5f;

    // The stored name is the file name without its extension, and the stored path is the full path
    // of the written file.
    ASSERT_TRUE (processor.loadUserIR (writeWav ("Room Left Right.wav", { left, right }, 48000.0)));
    EXPECT_TRUE (processor.hasUserIR());
    EXPECT_EQ (processor.getUserIRName(), "Room Left Right");
    EXPECT_EQ (parameter (ParamID::cab), 4.0f);
    EXPECT_EQ (parameter (ParamID::cabOn), 1.0f);
    EXPECT_EQ (processor.getUserIRPath(),
               folder.getChildFile ("Room Left Right.wav").getFullPathName());

    double rate = 0.0;
    const auto loaded = loadedResponse (rate);
    EXPECT_EQ (rate, 48000.0);
    // The loaded response must equal the channel average normalised exactly as referenceNormalised
    // does it.
    expectSamplesNear (loaded, referenceNormalised (average, 48000.0), 1.0e-5f);

    // A third channel is ignored; a mono file is used as it is, not halved.
    const std::vector<float> loud (3000, 1000.0f);
    // The constant third channel of 1000 would change the result completely if it were mixed in;
    // the response must still match the two-channel average.
    ASSERT_TRUE (processor.loadUserIR (writeWav ("three.wav", { left, right, loud }, 48000.0)));
    expectSamplesNear (loadedResponse (rate), referenceNormalised (average, 48000.0), 1.0e-5f);
    ASSERT_TRUE (processor.loadUserIR (writeWav ("mono.wav", { left }, 48000.0)));
    expectSamplesNear (loadedResponse (rate), referenceNormalised (left, 48000.0), 1.0e-5f);
}

// Normalisation divides out any overall gain, so a copy at a quarter of the level must load to the
// same samples.
TEST_F (LoadUserIR, LevelOfTheFileDoesNotMatter)
{
    const auto ir = decayingNoise (4000, 5);
    ASSERT_TRUE (processor.loadUserIR (writeWav ("full.wav", { ir }, 48000.0)));
    double rate = 0.0;
    const auto full = loadedResponse (rate);
    ASSERT_TRUE (processor.loadUserIR (writeWav ("quarter.wav", { scaled (ir, 0.25f) }, 48000.0)));
    expectSamplesNear (loadedResponse (rate), full, 1.0e-5f);
}

TEST_F (LoadUserIR, KeepsItsOwnRateAndAtMostOneSecond)
{
    struct Case
    {
        double rate;
        int length, channels, expectedLength;
    };
    // Each case gives a rate, a length, a channel count and the expected kept length: 2 s at 44.1
    // kHz is cut to 44100 samples, 3 s of stereo at 96 kHz to 96000, and the 500 and 1000 samples
    // at 8 kHz and 768 kHz are kept whole.
    const Case cases[] = { { 44100.0, 88200, 1, 44100 }, { 96000.0, 3 * 96000, 2, 96000 }, { 8000.0, 500, 1, 500 },
                           { 768000.0, 1000, 1, 1000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        Channels channels;
        for (int ch = 0; ch < c.channels; ++ch)
            channels.push_back (decayingNoise (c.length, 10u + (unsigned) ch, (float) c.rate * 0.01f));
        ASSERT_TRUE (processor.loadUserIR (writeWav ("rate.wav", channels, c.rate)));
        double rate = 0.0;
        EXPECT_EQ ((int) loadedResponse (rate).size(), c.expectedLength);
        EXPECT_EQ (rate, c.rate);
    }
}

TEST_F (LoadUserIR, RefusedFilesChangeNothing)
{
    const auto good = decayingNoise (3000, 3);
    ASSERT_TRUE (processor.loadUserIR (writeWav ("Good One.wav", { good }, 48000.0)));
    // The parameters are moved off the values a load sets (4 and 1), so a refused load that wrote
    // them would show up.
    setParameter (ParamID::cab, 1.0f);
    setParameter (ParamID::cabOn, 0.0f);
    double rate = 0.0;
    const auto before = loadedResponse (rate);
    const auto path = processor.getUserIRPath();

    // Files that are not regular files must be refused before anything opens
    // them: a pipe would block the caller, a device never end.
    const auto fifo = folder.getChildFile ("pipe.wav");
    // mode 0600 creates the pipe readable and writable only by its owner; a return of 0 means it
    // now exists.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto directory = folder.getChildFile ("folder.wav");
    ASSERT_TRUE (directory.createDirectory());
    const auto text = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    const auto unity = referenceNormalised (good, 48000.0);
    auto nan = good;
    nan[100] = std::numeric_limits<float>::quiet_NaN();
    auto infinite = good;
    infinite[10] = std::numeric_limits<float>::infinity();

    // Larger than any response needs; sparse, so it costs no disk.
    const auto huge = writeWav ("huge.wav", { good }, 48000.0);
    // Extending the file to 300 MiB leaves the valid WAV header from the earlier write at its
    // start.
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), 300u * 1024u * 1024u);

    struct Case
    {
        const char* what;
        juce::File file;
    };
    // The quiet case is unity scaled by 0.05, which is -26 dB and would need +26 dB to normalise;
    // the soft case below, at 0.1 (-20 dB), needs only +20 dB.
    const Case cases[] = {
        { "missing file", folder.getChildFile ("missing.wav") },
        { "directory", directory },
        { "named pipe", fifo },
        { "device", juce::File ("/dev/zero") },
        { "not audio", text },
        { "too big", huge },
        { "no samples", writeWav ("empty.wav", { {} }, 48000.0) },
        { "rate below 8 kHz", writeWav ("slow.wav", { good }, 4000.0) },
        { "rate above 768 kHz", writeWav ("fast.wav", { good }, 1000000.0) },
        { "all zero", writeWav ("zero.wav", { std::vector<float> (3000, 0.0f) }, 48000.0) },
        { "needs more than +24 dB", writeWav ("quiet.wav", { scaled (unity, 0.05f) }, 48000.0) }, // -26 dB
        { "not a number", writeWav ("nan.wav", { nan }, 48000.0) },
        { "infinite", writeWav ("inf.wav", { infinite }, 48000.0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // After each refusal the name, parameters, path, response and rate are compared with the
        // values saved from "Good One".
        EXPECT_FALSE (processor.loadUserIR (c.file));
        EXPECT_EQ (processor.getUserIRName(), "Good One");
        EXPECT_EQ (parameter (ParamID::cab), 1.0f);
        EXPECT_EQ (parameter (ParamID::cabOn), 0.0f);
        EXPECT_EQ (processor.getUserIRPath(), path);
        double after = 0.0;
        EXPECT_EQ (loadedResponse (after), before);
        EXPECT_EQ (after, rate);
    }

    // Just inside the bound: -20 dB is brought up.
    EXPECT_TRUE (processor.loadUserIR (writeWav ("soft.wav", { scaled (unity, 0.1f) }, 48000.0)));
}

TEST_F (LoadUserIR, CustomWithoutAResponsePlaysTheFirstCabinet)
{
    setParameter (ParamID::cab, 4.0f);
    // Each change of cab is followed by rebuildCabinet before the response is read, so every
    // comparison sees the cabinet built for that setting.
    processor.rebuildCabinet();
    double rate = 0.0;
    const auto custom = loadedResponse (rate);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_FALSE (processor.hasUserIR());

    setParameter (ParamID::cab, 0.0f);
    processor.rebuildCabinet();
    // Cab 4 with no user response must give the same samples as cab 0, and cab 2 must give
    // different ones.
    EXPECT_EQ (loadedResponse (rate), custom);
    setParameter (ParamID::cab, 2.0f);
    processor.rebuildCabinet();
    EXPECT_NE (loadedResponse (rate), custom);
}
