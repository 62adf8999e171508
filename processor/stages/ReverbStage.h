#pragma once

#include "processor/dsp/Biquad.h"
#include "processor/dsp/DspCommon.h"
#include "processor/stages/ChunkControls.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// The framework's reverb behind a 180 Hz high-pass, mixed in with its own
// law: at full mix the dry signal drops to 0.75 and the wet comes in at 0.45.
// Audio thread only.
class ReverbStage
{
public:
    // Sizes the reverb's own two channels for a chunk and clears everything.
    void prepare (double sampleRate, int maxBlock);

    // A silent tail, the wet level at its target.
    void reset (const ChunkControls&) noexcept;

    // One chunk on the output channels (one for a mono output, which feeds
    // both reverb inputs), in place. Runs while the wet level is audible or
    // heading up; when it has faded out it clears once, so a re-enabled
    // reverb starts from silence. The wet level moves by the chain's 15 ms
    // one-pole per sample.
    void process (juce::dsp::AudioBlock<float> output, const ChunkControls&) noexcept;

    bool isActive() const noexcept { return active; }

private:
    // Clears the tail and the high-pass states.
    void clear() noexcept;

    double rate = 48000.0;
    juce::AudioBuffer<float> scratch; // the reverb's two channels of a chunk
    Smoothed wet;                     // Reverb On times Reverb Mix
    juce::Reverb reverb;
    Biquad highPassLeft, highPassRight;
    bool active = false;
};
