#pragma once

#include "processor/dsp/DspCommon.h"
#include "processor/stages/ChunkControls.h"
#include "processor/taps/PeakMeter.h"

#include <juce_dsp/juce_dsp.h>

// The end of the chain, on the output channels in place: the output gain,
// the bypass crossfade to the dry signal, the tuner's mute and the output
// meter. Nothing that is not a finite number leaves it.
class OutputStage
{
public:
    explicit OutputStage (PeakMeter& meter) : outputPeak (meter) {}

    void prepare (double sampleRate, int maxBlock) noexcept;
    void reset (const ChunkControls&) noexcept;
    // `dry` holds the input delayed by the chain's latency, as many channels as `output`.
    void process (juce::dsp::AudioBlock<float> output, juce::dsp::AudioBlock<const float> dry,
                  const ChunkControls&) noexcept;

private:
    void setTargets (const ChunkControls&) noexcept;

    PeakMeter& outputPeak; // the audio thread's side: raised once per chunk
    Smoothed outputGain;   // the chain's 15 ms one-pole
    Smoothed mute;         // linear, 20 ms from full to silence
    Smoothed bypass;       // linear, 15 ms from processed to dry
    float muteStep = 0.0f, bypassStep = 0.0f;
};
