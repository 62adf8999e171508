#include "RealTimeFactor.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
void setParameter (KeltoProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// The whole chain, host block by host block, with the gate, boost, delay and
// reverb on (second argument 1) or all off (0, for comparison). Counter "rtf":
// processing time over audio time (below 1 keeps up with real time; lower is
// faster).
void chainWithEffects (benchmark::State& state)
{
    const double fs = 48000.0;
    const int block = 512;
    const int quality = (int) state.range (0);
    const float effects = state.range (1) != 0 ? 1.0f : 0.0f;

    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<KeltoProcessor>();
    setParameter (*processor, ParamID::quality, (float) quality);
    setParameter (*processor, ParamID::gateOn, effects);
    setParameter (*processor, ParamID::boostOn, effects);
    setParameter (*processor, ParamID::delayOn, effects);
    setParameter (*processor, ParamID::delayPing, effects);
    setParameter (*processor, ParamID::reverbOn, effects);
    processor->prepareToPlay (fs, block);

    juce::AudioBuffer<float> input (2, block), buffer (2, block);
    for (int i = 0; i < block; ++i)
    {
        const auto s = (float) (0.2 * std::sin (6.283185307179586 * 110.0 * i / fs));
        input.setSample (0, i, s);
        input.setSample (1, i, s);
    }
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTimeFactor (state, block, fs);
    state.SetLabel ((juce::String (2 << quality) + "x, effects " + (effects > 0.0f ? "on" : "off")).toStdString());
}
} // namespace

BENCHMARK (chainWithEffects)->ArgsProduct ({ { 0, 1, 2 }, { 1, 0 } })->Unit (benchmark::kMicrosecond);
