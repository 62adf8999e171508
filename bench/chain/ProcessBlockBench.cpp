#include "RealTimeFactor.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;

void setParameter (KeltoProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// One second of a 110 Hz sine at -12 dBFS: a whole number of periods, so
// reading it round and round never clicks.
std::vector<float> sineSecond()
{
    std::vector<float> sine ((size_t) benchRate);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = (float) (0.25 * std::sin (2.0 * M_PI * 110.0 * (double) i / benchRate));
    return sine;
}

// Copies the next block of the sine into both channels, as a host fills its buffer.
void fillBlock (juce::AudioBuffer<float>& buffer, const std::vector<float>& sine, size_t& position)
{
    const int n = buffer.getNumSamples();
    for (int i = 0; i < n; ++i)
    {
        const float x = sine[position];
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, x);
        position = (position + 1) % sine.size();
    }
}

// Plays the sine through the prepared processor in host blocks for as long as
// the benchmark runs; before each block, automate (the block's number) may move
// parameters as an automation lane does.
template <typename Automate>
void playAutomated (benchmark::State& state, KeltoProcessor& processor, int blockSize, Automate&& automate)
{
    const auto sine = sineSecond();
    size_t position = 0;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int blockCount = 0;

    for (auto _ : state)
    {
        automate (blockCount++);
        fillBlock (buffer, sine, position);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTimeFactor (state, blockSize, benchRate);
}

// The whole processBlock at 48 kHz, stereo in and out, default settings (gate
// and cabinet on; boost, delay and reverb off) with one built-in amp, one
// quality and one host block size per run.
void processBlockAtQuality (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int quality = (int) state.range (0);
    const int blockSize = (int) state.range (1);
    const int amp = (int) state.range (2);

    KeltoProcessor processor;
    setParameter (processor, ParamID::quality, (float) quality);
    setParameter (processor, ParamID::amp, (float) amp);
    processor.prepareToPlay (benchRate, blockSize);
    playAutomated (state, processor, blockSize, [] (int) {});
}

// The same with the seven amp knobs always moving (a slow sweep written
// straight into the parameters' values, as an automation lane does), so the
// amp redesigns its filters at every sub-block; 128-sample host blocks.
void processBlockWhileKnobsSweep (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int quality = (int) state.range (0);
    constexpr int blockSize = 128;

    KeltoProcessor processor;
    setParameter (processor, ParamID::quality, (float) quality);
    processor.prepareToPlay (benchRate, blockSize);

    const juce::String knobIds[] = { ParamID::gain, ParamID::bass,     ParamID::mid,   ParamID::treble,
                                     ParamID::presence, ParamID::depth, ParamID::master };
    std::vector<std::atomic<float>*> knobs;
    for (const auto& id : knobIds)
        knobs.push_back (processor.apvts.getRawParameterValue (id));

    // Each knob travels 0..10 and back over about 2.7 s, out of step with the others.
    playAutomated (state, processor, blockSize, [&knobs] (int blockCount) {
        for (size_t k = 0; k < knobs.size(); ++k)
        {
            const int phase = (blockCount + (int) k * 100) % 2000;
            knobs[k]->store ((float) std::abs (phase - 1000) / 100.0f);
        }
    });
}

// The same while the quality moves between 8x and the given one every four
// blocks of 128 samples (10.7 ms): the chain crossfades between the two
// qualities' oversamplers, boost and amp nearly all the time.
void processBlockWhileQualityChanges (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int other = (int) state.range (0);
    constexpr int blockSize = 128;

    KeltoProcessor processor;
    setParameter (processor, ParamID::quality, 2.0f);
    processor.prepareToPlay (benchRate, blockSize);
    auto* quality = processor.apvts.getRawParameterValue (ParamID::quality);
    playAutomated (state, processor, blockSize, [quality, other] (int blockCount) {
        quality->store ((blockCount / 4) % 2 == 0 ? 2.0f : (float) other);
    });
}
} // namespace

BENCHMARK (processBlockAtQuality)
    ->ArgNames ({ "quality", "block", "amp" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 64, 128, 512 }, { 0, 1, 2, 3 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockWhileKnobsSweep)->ArgName ("quality")->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);

BENCHMARK (processBlockWhileQualityChanges)->ArgName ("other")->DenseRange (0, 1)->Unit (benchmark::kMicrosecond);
