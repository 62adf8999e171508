#pragma once

#include "processor/dsp/DspCommon.h"
#include "processor/taps/TunerRing.h"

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

// What one chunk of the input stage reports to the meters.
struct InputStageTaps
{
    float peak = 0.0f;        // largest |x| after the input gain
    bool gateWasOpen = false; // the gate was open at some sample
};

// The input stage over one chunk of the mono signal, in place: input gain,
// tuner feed, input peak, and the gate mixed in by gateAmount (0 passes the
// signal unchanged while the gate still runs). onePole is the frame's
// smoothing rate for inputGain and gateAmount.
InputStageTaps runInputStage (float* samples, int n, float onePole, Smoothed& inputGain, Smoothed& gateAmount,
                              GateState& gate, TunerRing& tuner) noexcept;
