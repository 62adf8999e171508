#include "processor/stages/ReverbStage.h"

void ReverbStage::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    reverb.setSampleRate (sampleRate);
    reset();
    active = false;
}

void ReverbStage::reset() noexcept
{
    reverb.reset();
    highPassLeft.clear();
    highPassRight.clear();
}

void ReverbStage::processChunk (float* left, float* right, int n, float size, float tone, Smoothed& wet,
                                float onePole, juce::AudioBuffer<float>& scratch) noexcept
{
    if (! (wet.target > 0.0f || wet.current > 1.0e-4f))
    {
        if (active)
        {
            reset();
            active = false;
        }
        return;
    }
    if (scratch.getNumChannels() < 2 || scratch.getNumSamples() < n)
        return;

    juce::Reverb::Parameters parameters;
    parameters.roomSize = 0.35f + 0.06f * size;
    parameters.damping = 0.85f - 0.075f * tone;
    parameters.wetLevel = 1.0f;
    parameters.dryLevel = 0.0f;
    parameters.width = 1.0f;
    parameters.freezeMode = 0.0f;
    reverb.setParameters (parameters);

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
        const float w = wet.step (onePole);
        const float dry = 1.0f - 0.25f * w;
        left[i] = dry * left[i] + 0.45f * w * wetLeft[i];
        if (right != nullptr)
            right[i] = dry * right[i] + 0.45f * w * wetRight[i];
    }
    active = true;
}
