#pragma once

#include "processor/dsp/DspCommon.h"
#include "processor/stages/ChunkControls.h"
#include "processor/taps/PeakMeter.h"
#include "processor/taps/TunerRing.h"
#include "processor/taps/WaveFeed.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cmath>

// Noise gate: a peak follower of |x| drives an open/close state with 6 dB of
// hysteresis and a hold, and the gate gain follows the state with its own
// attack and release. Audio thread only.
struct GateState
{
    double rate = 48000.0;
    float envelope = 0.0f;
    float gain = 0.0f;
    float envelopeAttack = 0.1f, envelopeRelease = 0.001f;
    float gainAttack = 0.05f, gainRelease = 0.001f;
    float openThreshold = 0.001f, closeThreshold = 0.0005f;
    int hold = 0, holdSamples = 2000;
    bool open = false;

    // Rates and hold length from the host rate; the gate starts closed and silent.
    void prepare (double sampleRate) noexcept;

    // Once per chunk: thresholds from gateThresh (dB) and the release rate
    // from gateRelease (ms), so the gain falls to about 1 % within it.
    void setControls (float thresholdDb, float releaseMs) noexcept;

    // Advances the envelope, the state and the gain by one sample of level |x|;
    // returns the gate gain.
    float process (float x) noexcept
    {
        const float level = std::abs (x);
        envelope += (level - envelope) * (level > envelope ? envelopeAttack : envelopeRelease);

        if (envelope > openThreshold)
        {
            open = true;
            hold = holdSamples;
        }
        else if (hold > 0)
            --hold;
        else if (envelope < closeThreshold)
            open = false;

        const float target = open ? 1.0f : 0.0f;
        gain += (target - gain) * (target > gain ? gainAttack : gainRelease);
        return gain;
    }
};

// The input stage over the mono chain signal, in place: input gain, the
// tuner's and the meters' taps, and the gate mixed in by Gate On (off passes
// the signal unchanged while the gate still runs). The taps it feeds belong to
// the processor; this stage is their only writer.
class InputStage
{
public:
    struct Taps
    {
        TunerRing& tuner;            // the signal after the input gain
        PeakMeter& inputPeak;        // the chunk's largest |x| after the input gain
        std::atomic<bool>& gateOpen; // the gate was open at some sample of the chunk, or it is off
        kelto::WaveFeed& waveFeed;   // the signal leaving the stage
    };

    explicit InputStage (Taps t) : taps (t) {}

    void prepare (double sampleRate, int maxBlock) noexcept;
    void reset (const ChunkControls&) noexcept;
    void process (juce::dsp::AudioBlock<float> mono, const ChunkControls&) noexcept;

    const GateState& getGate() const noexcept { return gate; }

private:
    void setTargets (const ParameterSnapshot&) noexcept;

    Taps taps;
    GateState gate;
    Smoothed inputGain, gateAmount; // the chain's 15 ms one-pole
};
