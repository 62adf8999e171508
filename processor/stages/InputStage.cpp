#include "processor/stages/InputStage.h"

#include <algorithm>
#include <cmath>

void GateState::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    envelopeAttack = (float) (1.0 - std::exp (-1.0 / (0.0005 * sampleRate)));
    envelopeRelease = (float) (1.0 - std::exp (-1.0 / (0.03 * sampleRate)));
    gainAttack = (float) (1.0 - std::exp (-1.0 / (0.0008 * sampleRate)));
    holdSamples = (int) (sampleRate * 0.04);
    envelope = 0.0f;
    gain = 0.0f;
    hold = 0;
    open = false;
}

void GateState::setControls (float thresholdDb, float releaseMs) noexcept
{
    openThreshold = dbToGain (thresholdDb);
    closeThreshold = dbToGain (thresholdDb - 6.0f);
    // e^-4.6 is about 1 %: the gain falls that far within the release time.
    gainRelease = (float) (1.0 - std::exp (-1.0 / ((double) std::max (releaseMs, 1.0f) * 0.001 * rate / 4.6)));
}

InputStageTaps runInputStage (float* samples, int n, float onePole, Smoothed& inputGain, Smoothed& gateAmount,
                              GateState& gate, TunerRing& tuner) noexcept
{
    InputStageTaps taps;
    for (int i = 0; i < n; ++i)
    {
        inputGain.step (onePole);
        gateAmount.step (onePole);

        const float x = inputGain.current * samples[i];
        tuner.push (x);
        taps.peak = std::max (taps.peak, std::abs (x));

        const float gain = gate.process (x);
        taps.gateWasOpen = taps.gateWasOpen || gate.open;
        samples[i] = (1.0f - (1.0f - gain) * gateAmount.current) * x;
    }
    return taps;
}
