#include "RealTimeFactor.h"
#include "processor/KeltoProcessor.h"
#include "processor/ParameterIds.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double benchRate = 48000.0;

void setParameter (KeltoProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// The whole processBlock at 48 kHz, stereo in and out, default settings, one
// quality and one host block size per run.
void processBlockAtQuality (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int quality = (int) state.range (0);
    const int blockSize = (int) state.range (1);

    KeltoProcessor processor;
    setParameter (processor, ParamID::quality, (float) quality);
    processor.prepareToPlay (benchRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < blockSize; ++i, phase += 2.0 * M_PI * 110.0 / benchRate)
        {
            const auto x = (float) (0.25 * std::sin (phase));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        state.ResumeTiming();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTimeFactor (state, blockSize, benchRate);
}
} // namespace

BENCHMARK (processBlockAtQuality)
    ->ArgNames ({ "quality", "block" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 64, 128, 512 } })
    ->Unit (benchmark::kMicrosecond);
