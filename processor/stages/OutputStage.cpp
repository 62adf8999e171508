/*
 * Ends the chain on the output channels in place. For each sample it applies the output gain,
 * crossfades toward the dry signal by the bypass amount and scales by the tuner mute. It then
 * zeroes any non-finite result and records the chunk's peak. The output gain follows the chain's
 * one-pole; mute and bypass move linearly by steps set in prepare. Those steps are 0 until prepare
 * runs, and while they are 0 mute and bypass never move.
 */
#include "processor/stages/OutputStage.h"

#include <algorithm>
#include <cmath>

namespace
{
// A linear step of at most `step` toward the target.
void moveLinearly (Smoothed& s, float step) noexcept
{
    // Never passes the target. A step of 0 leaves the value where it is.
    s.current = s.current < s.target ? std::min (s.target, s.current + step) : std::max (s.target, s.current - step);
}
} // namespace

void OutputStage::prepare (double sampleRate, int) noexcept
{
    const auto fs = (float) sampleRate;
    // At 48 kHz the mute step is 1/960, so full to silence takes 960 samples (20 ms); the bypass
    // step of 1/720 covers 15 ms.
    muteStep = 1.0f / (0.02f * fs);
    bypassStep = 1.0f / (0.015f * fs);
}

void OutputStage::setTargets (const ChunkControls& controls) noexcept
{
    // The output knob at 0 dB plays 10 dB below unity.
    outputGain.target = dbToGain (controls.parameters.outGain - 10.0f);
    // mute is a gain: 0 silences the output while the tuner is open.
    mute.target = controls.tunerOpen ? 0.0f : 1.0f;
    bypass.target = switchValue (controls.parameters.bypass);
}

void OutputStage::reset (const ChunkControls& controls) noexcept
{
    setTargets (controls);
    // All three land on their targets at once, so nothing ramps after a stop.
    for (auto* smoother : { &outputGain, &mute, &bypass })
        smoother->snap();
}

void OutputStage::process (juce::dsp::AudioBlock<float> output, juce::dsp::AudioBlock<const float> dry,
                           const ChunkControls& controls) noexcept
{
    setTargets (controls);
    // Only the first two output channels are processed; any further channels pass through
    // unchanged.
    const int channels = (int) std::min<size_t> (2, output.getNumChannels());
    const int n = (int) output.getNumSamples();
    float* out[2] = { channels > 0 ? output.getChannelPointer (0) : nullptr,
                      channels > 1 ? output.getChannelPointer (1) : nullptr };
    const float* in[2] = { channels > 0 ? dry.getChannelPointer (0) : nullptr,
                           channels > 1 ? dry.getChannelPointer (1) : nullptr };
    const float v = controls.smoothingRate;

    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        outputGain.step (v);
        moveLinearly (mute, muteStep);
        moveLinearly (bypass, bypassStep);

        for (int c = 0; c < channels; ++c)
        {
            const float y = outputGain.current * out[c][i];
            // Bypass 0 gives the processed y and 1 gives the dry input. Example: y = 0.4, dry 0.8,
            // bypass 0.25 gives 0.5 before the mute scales it.
            const float mixed = mute.current * (y + (in[c][i] - y) * bypass.current);
            // Last line of defence: whatever a section did, no NaN or infinity leaves the plug-in.
            out[c][i] = std::isfinite (mixed) ? mixed : 0.0f;
            peak = std::max (peak, std::abs (out[c][i]));
        }
    }
    // The peak is of the samples actually written, so it already includes the mute and bypass.
    outputPeak.raise (peak);
}
