#include "processor/cabinet/CabinetConvolution.h"
#include "processor/cabinet/CabinetIRs.h"
#include "support/AllocationCounter.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

// The cabinet's convolution against JUCE's, which the cabinet played before:
// the same responses at the same rates, resampled the same way, crossfaded the
// same way, must give the same output up to float rounding.
namespace
{
juce::AudioBuffer<float> bufferOf (const std::vector<float>& samples)
{
    juce::AudioBuffer<float> buffer (1, (int) samples.size());
    buffer.copyFrom (0, 0, samples.data(), (int) samples.size());
    return buffer;
}

struct Response
{
    std::vector<float> samples;
    double rate;
};

Response roomAt44100()
{
    std::mt19937 random (5);
    std::normal_distribution<float> noise;
    std::vector<float> samples (3000);
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = 0.2f * noise (random) * std::exp (-(float) n / 600.0f);
    return { samples, 44100.0 };
}

// JUCE's convolution as the cabinet ran it: no added latency, mono, the
// response neither trimmed nor normalised.
struct JuceConvolution
{
    void prepare (double rate, int block)
    {
        convolution.prepare ({ rate, (juce::uint32) block, 1 });
        convolution.reset();
    }

    void load (const Response& response)
    {
        convolution.loadImpulseResponse (bufferOf (response.samples), response.rate, juce::dsp::Convolution::Stereo::no,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        // Its own thread builds the engine; the next call swaps it in.
        std::this_thread::sleep_for (std::chrono::milliseconds (400));
    }

    void process (float* samples, int n)
    {
        float* channels[] = { samples };
        juce::dsp::AudioBlock<float> block (channels, 1, (size_t) n);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    juce::dsp::Convolution convolution;
};

// Plays the same signal through both, in calls that cycle through `calls`,
// and returns the largest difference relative to the reference's peak.
double largestDifference (JuceConvolution& reference, CabinetConvolution& ours, const std::vector<float>& signal,
                          const std::vector<int>& calls)
{
    std::vector<float> expected = signal, actual = signal;
    size_t position = 0;
    for (size_t c = 0; position < signal.size(); ++c)
    {
        const int n = std::min (calls[c % calls.size()], (int) (signal.size() - position));
        reference.process (expected.data() + position, n);
        ours.process (actual.data() + position, n);
        position += (size_t) n;
    }
    double peak = 0.0, difference = 0.0;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        peak = std::max (peak, (double) std::abs (expected[i]));
        difference = std::max (difference, (double) std::abs (expected[i] - actual[i]));
    }
    EXPECT_GT (peak, 1.0e-3);
    return difference / peak;
}

std::vector<float> noise (double seconds, double rate, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> spread (-0.5f, 0.5f);
    std::vector<float> samples ((size_t) (seconds * rate));
    for (auto& x : samples)
        x = spread (random);
    return samples;
}

// Both convolutions prepared, given `first`, and prepared again so both play it
// from silence with no crossfade: JUCE's keeps its last response over a prepare.
void startBoth (JuceConvolution& reference, CabinetConvolution& ours, const Response& first, double rate, int block)
{
    reference.prepare (rate, block);
    ours.prepare (rate, block);
    reference.load (first);
    ours.loadImpulseResponse (bufferOf (first.samples), first.rate);
    std::vector<float> silence ((size_t) block);
    for (int i = 0; i < (int) (0.1 * rate) / block + 1; ++i)
    {
        reference.process (silence.data(), block);
        ours.process (silence.data(), block);
    }
    reference.prepare (rate, block);
    ours.prepare (rate, block);
}
} // namespace

TEST (CabinetConvolution, PlaysWhatJucesConvolutionPlayed)
{
    const Response modern { buildCabinetIR (0), cabinetIRRate }, room = roomAt44100();
    struct Case
    {
        const char* name;
        double rate;
        int block;
        std::vector<int> calls;
        Response response;
    };
    const Case cases[] = {
        { "built-in cabinet at its own rate", 48000.0, 128, { 128 }, modern },
        { "built-in cabinet at 44.1 kHz", 44100.0, 64, { 64 }, modern },
        { "built-in cabinet at 96 kHz in 512-sample blocks", 96000.0, 512, { 512 }, modern },
        { "user response resampled, ragged calls", 48000.0, 480, { 480, 1, 300, 97 }, room },
        { "user response at its own rate", 44100.0, 256, { 256 }, room },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        JuceConvolution reference;
        CabinetConvolution ours;
        startBoth (reference, ours, c.response, c.rate, c.block);
        EXPECT_LT (largestDifference (reference, ours, noise (1.0, c.rate, 3u), c.calls), 2.0e-6);
    }
}

TEST (CabinetConvolution, CrossfadesToANewResponseAsJucesDid)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    JuceConvolution reference;
    CabinetConvolution ours;
    startBoth (reference, ours, { buildCabinetIR (1), cabinetIRRate }, rate, block);
    const auto signal = noise (0.3, rate, 4u);
    EXPECT_LT (largestDifference (reference, ours, signal, { block }), 2.0e-6);

    // Both take the new response at their next call and fade to it over 50 ms.
    const auto room = roomAt44100();
    reference.load (room);
    ours.loadImpulseResponse (bufferOf (room.samples), room.rate);
    EXPECT_LT (largestDifference (reference, ours, signal, { block }), 2.0e-6);
    EXPECT_EQ (reference.convolution.getCurrentIRSize(), 3265) << "JUCE's convolution took the response";
}

TEST (CabinetConvolution, APrepareAtAnotherRatePlaysTheLastResponseAtOnce)
{
    JuceConvolution reference;
    CabinetConvolution ours;
    startBoth (reference, ours, { buildCabinetIR (2), cabinetIRRate }, 48000.0, 256);
    reference.prepare (88200.0, 300);
    ours.prepare (88200.0, 300);
    EXPECT_LT (largestDifference (reference, ours, noise (0.2, 88200.0, 6u), { 300, 17 }), 2.0e-6);
}

// The hand-over's rule on the audio thread: a response offered during a
// crossfade waits for it to end, the latest offer wins, and the audio thread
// neither allocates nor frees, even when the convolver it stops playing has to
// wait for the spent slot. Single-tap responses on a constant input show
// which response plays: the output is the tap.
TEST (CabinetConvolution, ANewResponseWaitsForTheCrossfadeAndTheAudioThreadNeverFrees)
{
    constexpr int block = 240; // the 50 ms crossfade at 48 kHz lasts ten blocks
    CabinetConvolution convolution;
    convolution.prepare (48000.0, block);

    std::size_t audioAllocations = 0, audioFrees = 0;
    std::vector<float> heard;
    const auto play = [&] (int blocks) {
        std::vector<float> samples ((size_t) block);
        for (int b = 0; b < blocks; ++b)
        {
            std::fill (samples.begin(), samples.end(), 1.0f);
            AllocationCounter counter;
            convolution.process (samples.data(), block);
            audioAllocations += counter.allocations();
            audioFrees += counter.frees();
            heard.insert (heard.end(), samples.begin(), samples.end());
        }
        return heard.back();
    };
    const auto offer = [&] (float tap) {
        juce::AudioBuffer<float> response (1, 1);
        response.setSample (0, 0, tap);
        convolution.loadImpulseResponse (std::move (response), 48000.0);
    };
    const auto writerFrees = [&] {
        AllocationCounter counter;
        convolution.collectSpent();
        return counter.frees();
    };

    EXPECT_EQ (play (1), 1.0f) << "nothing loaded: the signal passes";
    offer (2.0f);
    EXPECT_EQ (play (10), 2.0f) << "faded in from the unchanged signal over ten blocks";

    offer (0.5f);
    play (1);
    offer (3.0f); // replaced before any block took it: never heard
    offer (0.25f);
    heard.clear();
    EXPECT_EQ (play (9), 0.5f);
    EXPECT_GT (*std::min_element (heard.begin(), heard.end()), 0.5f - 1.0e-6f) << "the newer offer waited";
    EXPECT_LT (play (1), 0.5f) << "and was taken at the next block";
    EXPECT_EQ (play (9), 0.25f);
    EXPECT_LE (*std::max_element (heard.begin(), heard.end()), 2.0f) << "3 was never heard";

    // The convolver playing 2 went to the spent slot, and nobody has collected
    // it: the one playing 0.5 stays with the audio thread meanwhile.
    play (20);
    EXPECT_GT (writerFrees(), 0u);
    play (1);
    EXPECT_GT (writerFrees(), 0u) << "the held convolver came back once the slot was free";
    EXPECT_EQ (writerFrees(), 0u);

    EXPECT_EQ (audioAllocations, 0u);
    EXPECT_EQ (audioFrees, 0u);
}
