/*
 * Applies the smoothed input gain and the noise gate to the mono chain signal in place, sample by
 * sample. It feeds the tuner, the input peak, the gate-open flag and the wave feed along the way.
 * GateState::prepare derives the sample-rate-dependent rates. setControls reads that stored rate,
 * so it needs prepare first; process calls it once per chunk, before the sample loop. reset snaps
 * both smoothers to their targets, so audio restarts with no ramp.
 */
#include "processor/stages/InputStage.h"

#include <algorithm>
#include <cmath>

void GateState::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    // onePoleSmoothing takes a time in samples: 0.5 ms envelope attack, 30 ms envelope release,
    // 0.8 ms gain attack. The 40 ms hold is 1920 samples at 48 kHz.
    envelopeAttack = (float) onePoleSmoothing (0.0005 * sampleRate);
    envelopeRelease = (float) onePoleSmoothing (0.03 * sampleRate);
    gainAttack = (float) onePoleSmoothing (0.0008 * sampleRate);
    holdSamples = (int) (sampleRate * 0.04);
    envelope = 0.0f;
    gain = 0.0f;
    hold = 0;
    open = false;
}

void GateState::setControls (float thresholdDb, float releaseMs) noexcept
{
    openThreshold = dbToGain (thresholdDb);
    // With a −60 dB threshold the gate opens above about 0.001 and closes only once the envelope
    // is below about 0.0005. The gap keeps it from chattering near the threshold.
    closeThreshold = dbToGain (thresholdDb - 6.0f);
    // e^-4.6 is about 1 %: the gain falls that far within the release time.
    gainRelease = (float) onePoleSmoothing ((double) std::max (releaseMs, 1.0f) * 0.001 * rate / 4.6);
}

void InputStage::prepare (double sampleRate, int) noexcept
{
    gate.prepare (sampleRate);
}

void InputStage::setTargets (const ParameterSnapshot& p) noexcept
{
    inputGain.target = dbToGain (p.inGain);
    gateAmount.target = switchValue (p.gateOn);
}

void InputStage::reset (const ChunkControls& controls) noexcept
{
    setTargets (controls.parameters);
    inputGain.snap();
    gateAmount.snap();
}

void InputStage::process (juce::dsp::AudioBlock<float> mono, const ChunkControls& controls) noexcept
{
    setTargets (controls.parameters);
    gate.setControls (controls.parameters.gateThresh, controls.parameters.gateRelease);

    float* samples = mono.getChannelPointer (0);
    const int n = (int) mono.getNumSamples();
    const float rate = controls.smoothingRate;
    float peak = 0.0f;
    bool gateWasOpen = false;
    for (int i = 0; i < n; ++i)
    {
        inputGain.step (rate);
        gateAmount.step (rate);

        // The tuner and the peak see the signal after the input gain but before the gate.
        const float x = inputGain.current * samples[i];
        taps.tuner.push (x);
        peak = std::max (peak, std::abs (x));

        const float gain = gate.process (x);
        gateWasOpen = gateWasOpen || gate.open;
        // Gain g with gate amount a scales x by 1 − (1 − g)·a. a = 0 passes x unchanged and a = 1
        // applies g fully; g = 0.2 with a = 0.5 gives 0.6.
        samples[i] = (1.0f - (1.0f - gain) * gateAmount.current) * x;
    }

    taps.inputPeak.raise (peak);
    // With Gate On off the flag reads open, so nothing reports the signal as gated.
    taps.gateOpen.store (gateWasOpen || gateAmount.target < 0.5f, std::memory_order_relaxed);
    taps.waveFeed.push (samples, n);
}
