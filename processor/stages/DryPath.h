#pragma once

#include "processor/dsp/DelayCrossfade.h"
#include "processor/stages/ChunkControls.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// The input as it was, delayed by the chain's latency, for the bypass
// crossfade at the end of the chain: two channels (a mono input feeds both).
// When the latency changes, the delay moves to it by a 30 ms crossfade.
class DryPath
{
public:
    // The rings hold at least largestLatency + 1 samples (a power of two, at
    // least 8192); the rings restart silent.
    void prepare (double sampleRate, int maxBlock, int largestLatency);
    // Audio stopped: the rings restart silent, read at the controls' latency with no fade.
    void reset (const ChunkControls&) noexcept;
    // input: the host's input channels for this chunk, any number (none is silence).
    void process (juce::dsp::AudioBlock<const float> input, const ChunkControls&) noexcept;
    // The last chunk's result, `channels` (at most 2) of it.
    juce::dsp::AudioBlock<const float> output (size_t channels, size_t numSamples) const noexcept;

private:
    double sampleRate = 48000.0;
    std::array<std::vector<float>, 2> rings;
    int ringSize = 8192; // a power of two, set in prepare
    int writeIndex = 0;
    juce::AudioBuffer<float> dryBuffer;
    DelayCrossfade readDelay; // the rings' read delay: the chain's latency
};
