#pragma once

#include "processor/dsp/Biquad.h"
#include "processor/dsp/DspCommon.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The framework's reverb behind a 180 Hz high-pass, mixed in with its own
// law: at full mix the dry signal drops to 0.75 and the wet comes in at 0.45.
// Audio thread only.
class ReverbStage
{
public:
    void prepare (double sampleRate) noexcept;

    // Clears the tail and the high-pass states.
    void reset() noexcept;

    // One chunk on the output channels, in place (right null for a mono
    // output). `scratch` holds the reverb's own two channels for the chunk
    // (2 x n at least). Runs while the wet level is audible or heading up;
    // when it has faded out it resets once, so a re-enabled reverb starts
    // from silence. size and tone are knobs (0..10); onePole is the frame's
    // smoothing rate for the wet level.
    void processChunk (float* left, float* right, int n, float size, float tone, Smoothed& wet, float onePole,
                       juce::AudioBuffer<float>& scratch) noexcept;

    bool isActive() const noexcept { return active; }

private:
    double rate = 48000.0;
    juce::Reverb reverb;
    Biquad highPassLeft, highPassRight;
    bool active = false;
};
