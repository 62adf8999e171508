#include "RealTimeFactor.h"
#include "processor/AmpStage.h"
#include "processor/CabinetStage.h"

#include <benchmark/benchmark.h>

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
    Smoothed amount { 1.0f, 1.0f }, mic { 25.0f, 25.0f }, lowCut { 60.0f, 60.0f }, highCut { 12000.0f, 12000.0f };
    const CabinetStage::Controls controls { amount, mic, lowCut, highCut,
                                            1.0f - std::exp (-1.0f / (0.015f * (float) hostRate)) };

    CabinetStage stage;
    stage.prepare (hostRate, hostBlock);
    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    juce::AudioBuffer<float> ir (1, (int) hostRate);
    for (int n = 0; n < ir.getNumSamples(); ++n)
        ir.setSample (0, n, noise (random) * std::exp (-(float) n / (0.2f * (float) hostRate)));
    stage.handOverResponse (std::move (ir), hostRate);

    // The convolution builds the response on its own thread and crossfades it in.
    std::vector<float> block ((size_t) hostBlock, 0.0f);
    for (int i = 0; i < 100; ++i)
    {
        stage.process (block.data(), hostBlock, controls);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    std::vector<float> input ((size_t) hostBlock);
    for (auto& x : input)
        x = 0.1f * noise (random);
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), block.begin());
        stage.process (block.data(), hostBlock, controls);
        benchmark::DoNotOptimize (block.data());
    }
    setRealTimeFactor (state, hostRate);
}
BENCHMARK (BM_CabinetUserIR)->ArgName ("rate")->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
} // namespace
