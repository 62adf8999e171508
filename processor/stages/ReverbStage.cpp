/*
 * Mixes a high-passed reverb into the output channels in place. The wet level is Reverb On times
 * Reverb Mix, ramped per sample. prepare sizes the scratch buffer and marks the stage inactive;
 * reset clears and snaps the wet level. process first high-passes the chunk into scratch, runs the
 * reverb on scratch with wet only, then blends it back per sample. The high-pass filters are
 * redesigned only on a chunk that starts from inactive.
 */
#include "processor/stages/ReverbStage.h"

namespace
{
float wetTarget (const ParameterSnapshot& p) noexcept
{
    // Mix in percent becomes 0..1, so 40 gives 0.4. Reverb off targets 0, so the wet level fades
    // out instead of cutting.
    return p.reverbOn > 0.5f ? p.reverbMix * 0.01f : 0.0f;
}
} // namespace

void ReverbStage::prepare (double sampleRate, int maxBlock)
{
    rate = sampleRate;
    scratch.setSize (2, maxBlock);
    reverb.setSampleRate (sampleRate);
    clear();
    active = false;
}

void ReverbStage::reset (const ChunkControls& controls) noexcept
{
    clear();
    active = false;
    wet.snapTo (wetTarget (controls.parameters));
}

void ReverbStage::clear() noexcept
{
    reverb.reset();
    highPassLeft.clear();
    highPassRight.clear();
}

void ReverbStage::process (juce::dsp::AudioBlock<float> output, const ChunkControls& controls) noexcept
{
    wet.target = wetTarget (controls.parameters);
    if (output.getNumChannels() == 0)
        return;
    // When it reports true, the chunk is returned unchanged.
    if (restsWhileFadedOut (wet, active, [this] { clear(); }))
        return;
    const int n = (int) output.getNumSamples();
    // A chunk larger than prepare allowed leaves the output dry.
    if (scratch.getNumSamples() < n)
        return;

    const float size = controls.parameters.reverbSize, tone = controls.parameters.reverbTone;
    float* left = output.getChannelPointer (0);
    float* right = output.getNumChannels() > 1 ? output.getChannelPointer (1) : nullptr;

    juce::Reverb::Parameters parameters;
    // Example: size 5 gives a room size of 0.65, and tone 5 gives a damping of 0.475.
    parameters.roomSize = 0.35f + 0.06f * size;
    parameters.damping = 0.85f - 0.075f * tone;
    // Wet only: the dry share is applied in the mix loop below.
    parameters.wetLevel = 1.0f;
    parameters.dryLevel = 0.0f;
    parameters.width = 1.0f;
    parameters.freezeMode = 0.0f;
    reverb.setParameters (parameters);

    // After prepare or reset, active is false, so the first running chunk designs both filters
    // before use.
    if (! active)
    {
        designHighPass (highPassLeft, rate, 180.0, 0.7);
        designHighPass (highPassRight, rate, 180.0, 0.7);
    }

    float* wetLeft = scratch.getWritePointer (0);
    float* wetRight = scratch.getWritePointer (1);
    const float* rightIn = right != nullptr ? right : left; // a mono output feeds both reverb inputs
    for (int i = 0; i < n; ++i)
    {
        wetLeft[i] = (float) highPassLeft.process (left[i]);
        wetRight[i] = (float) highPassRight.process (rightIn[i]);
    }
    reverb.processStereo (wetLeft, wetRight, n);

    for (int i = 0; i < n; ++i)
    {
        const float w = wet.step (controls.smoothingRate);
        // Example: w = 1 leaves dry at 0.75 with wet at 0.45; w = 0.5 gives dry 0.875 and wet
        // 0.225.
        const float dry = 1.0f - 0.25f * w;
        left[i] = dry * left[i] + 0.45f * w * wetLeft[i];
        if (right != nullptr)
            right[i] = dry * right[i] + 0.45f * w * wetRight[i];
    }
    // Marks the stage running, so the next chunk skips the filter design.
    active = true;
}
