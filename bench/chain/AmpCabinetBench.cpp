#include "RealTimeFactor.h"
#include "processor/amp/AmpStage.h"
#include "processor/cabinet/CabinetConvolution.h"
#include "processor/cabinet/CabinetIRs.h"
#include "processor/cabinet/CabinetStage.h"
#include "processor/cabinet/UniformConvolver.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

// rtf: seconds of processing per second of audio (below 1 is faster than real time).
namespace
{
constexpr int hostBlock = 512;

void setRealTimeFactor (benchmark::State& state, double hostRate)
{
    reportRealTimeFactor (state, hostBlock, hostRate);
}

// One host block of the built-in amp at 48 kHz: the oversampled samples through
// the amp with its switch fade and trim, sub-block by sub-block, the knob
// smoothing every 16 host samples.
void BM_BuiltInAmp (benchmark::State& state)
{
    const int amp = (int) state.range (0);
    const int factor = (int) state.range (1);
    constexpr double hostRate = 48000.0;

    std::array<Smoothed, 7> knobs;
    for (auto& knob : knobs)
        knob.snapTo (0.6f);
    AmpStage stage;
    stage.setRate (hostRate, factor);
    stage.prepare (amp);

    std::vector<float> input ((size_t) (hostBlock * factor)), block (input.size());
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = 0.3f * (float) std::sin (2.0 * std::numbers::pi * 110.0 * (double) n / (hostRate * factor));

    const int subBlock = 16 * factor;
    const juce::ScopedNoDenormals noDenormals; // as processBlock runs it
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), block.begin());
        for (int start = 0; start < (int) block.size(); start += subBlock)
        {
            stage.beginSubBlock (knobs);
            stage.process (block.data() + start, subBlock, amp, true);
        }
        benchmark::DoNotOptimize (block.data());
        benchmark::ClobberMemory();
    }
    setRealTimeFactor (state, hostRate);
}
BENCHMARK (BM_BuiltInAmp)
    ->ArgNames ({ "amp", "factor" })
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 2, 4, 8 } })
    ->Unit (benchmark::kMicrosecond);

// The cabinet section with a one-second user response at the host rate.
void BM_CabinetUserIR (benchmark::State& state)
{
    const double hostRate = (double) state.range (0);
    ChunkControls controls;
    controls.parameters = ParameterSnapshot::defaults(); // Cab On, mic at 25, cuts at 60 Hz and 12 kHz
    controls.smoothingRate = chainSmoothingRate (hostRate);

    CabinetStage stage;
    stage.prepare (hostRate, hostBlock);
    stage.reset (controls);
    float* samples = nullptr;
    const juce::dsp::AudioBlock<float> chunk (&samples, 1, (size_t) hostBlock);
    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    juce::AudioBuffer<float> ir (1, (int) hostRate);
    for (int n = 0; n < ir.getNumSamples(); ++n)
        ir.setSample (0, n, noise (random) * std::exp (-(float) n / (0.2f * (float) hostRate)));
    stage.handOverResponse (std::move (ir), hostRate);

    // The convolution takes the response at its next call and crossfades to it.
    std::vector<float> block ((size_t) hostBlock, 0.0f);
    samples = block.data();
    for (int i = 0; i < 100; ++i)
        stage.process (chunk, controls);

    std::vector<float> input ((size_t) hostBlock);
    for (auto& x : input)
        x = 0.1f * noise (random);
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), block.begin());
        stage.process (chunk, controls);
        benchmark::DoNotOptimize (block.data());
    }
    setRealTimeFactor (state, hostRate);
}
BENCHMARK (BM_CabinetUserIR)->ArgName ("rate")->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
} // namespace

namespace
{
// The cabinet's convolution alone with a built-in response at 48 kHz, one host
// block per iteration: JUCE's convolution (engine 0) against the chain's own
// (engine 1, with the partition size the cabinet chooses for that block).
void BM_CabinetConvolution (benchmark::State& state)
{
    const bool ours = state.range (0) != 0;
    const int block = (int) state.range (1);
    constexpr double rate = 48000.0;
    const auto ir = buildCabinetIR (0);

    std::vector<float> buffer ((size_t) block);
    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
    const juce::ScopedNoDenormals noDenormals;

    if (ours)
    {
        UniformConvolver convolver (ir.data(), (int) ir.size(), CabinetConvolution::partitionSizeFor ((int) ir.size(), block));
        for (auto _ : state)
        {
            for (auto& x : buffer)
                x = noise (random);
            convolver.process (buffer.data(), buffer.data(), block);
            benchmark::DoNotOptimize (buffer.data());
        }
    }
    else
    {
        juce::dsp::Convolution convolution;
        convolution.prepare ({ rate, (juce::uint32) block, 1 });
        juce::AudioBuffer<float> response (1, (int) ir.size());
        response.copyFrom (0, 0, ir.data(), (int) ir.size());
        convolution.loadImpulseResponse (std::move (response), rate, juce::dsp::Convolution::Stereo::no,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        // It builds the engine on its own thread, then crossfades to it.
        float* channels[] = { buffer.data() };
        juce::dsp::AudioBlock<float> audio (channels, 1, (size_t) block);
        for (int i = 0; i < 40 || convolution.getCurrentIRSize() != (int) ir.size(); ++i)
        {
            convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        for (int i = 0; i < (int) rate / block; ++i)
            convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
        for (auto _ : state)
        {
            for (auto& x : buffer)
                x = noise (random);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
            benchmark::DoNotOptimize (buffer.data());
        }
    }
    reportRealTimeFactor (state, block, rate);
}
BENCHMARK (BM_CabinetConvolution)
    ->ArgNames ({ "ours", "block" })
    ->ArgsProduct ({ { 0, 1 }, { 64, 128, 512 } })
    ->Unit (benchmark::kMicrosecond);
} // namespace
