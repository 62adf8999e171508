#include "processor/stages/AmpPaths.h"

#include "capture/CapturePlayer.h"

#include <algorithm>
#include <cmath>

namespace
{
std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int quality)
{
    return std::make_unique<juce::dsp::Oversampling<float>> (
        1, (size_t) (quality + 1), juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
}

// The amp parameter as an index: 0..3 the built-in amps, 4 CAPTURE.
int ampIndexOf (const ChunkControls& controls) noexcept
{
    return std::clamp ((int) controls.parameters.amp, 0, 4);
}
} // namespace

AmpPaths::AmpPaths (CapturePlayer& player) : capturePlayer (player)
{
    for (int k = 0; k < 3; ++k)
    {
        ampBank[(size_t) k] = makeOversampler (k);
        captureBank[(size_t) k] = makeOversampler (k);
    }
}

void AmpPaths::prepare (double newSampleRate, int maxBlock)
{
    sampleRate = newSampleRate;
    for (auto* bank : { &ampBank, &captureBank })
        for (auto& oversampler : *bank)
        {
            oversampler->reset();
            oversampler->initProcessing ((size_t) maxBlock);
        }
    captureBuffer.setSize (1, maxBlock);
}

void AmpPaths::setQuality (int quality) noexcept
{
    currentQuality = quality;
    ampBank[(size_t) quality]->reset();
    builtInAmp.setRate (sampleRate, 1 << (quality + 1));
    boost.setRate ((double) (1 << (quality + 1)) * sampleRate);
    captureBank[(size_t) quality]->reset();
}

int AmpPaths::getLatency() const noexcept
{
    return (int) std::lrint (ampBank[(size_t) currentQuality]->getLatencyInSamples());
}

void AmpPaths::reset (const ChunkControls& controls)
{
    const auto& p = controls.parameters;
    capturePath.prepare (sampleRate, ampIndexOf (controls) == 4, capturePlayer.hasCapture.load(),
                         capturePlayer.latency.load(), CapturePlayer::largestLatency (sampleRate));
    builtInAmp.prepare ((int) p.amp);

    const auto knobValues = p.ampKnobs();
    for (size_t k = 0; k < knobs.size(); ++k)
        knobs[k].snapTo (knobValues[k] / 10.0f);
    boostAmount.snapTo (switchValue (p.boostOn));
}

void AmpPaths::process (juce::dsp::AudioBlock<float> mono, const ChunkControls& controls) noexcept
{
    const auto& p = controls.parameters;
    const auto knobValues = p.ampKnobs();
    for (size_t k = 0; k < knobs.size(); ++k)
        knobs[k].target = knobValues[k] / 10.0f;
    boostAmount.target = switchValue (p.boostOn);

    const int n = (int) mono.getNumSamples();
    const int ampIndex = ampIndexOf (controls);
    const bool captureChosen = ampIndex == 4;
    const bool captureActive = capturePath.isActive (captureChosen);
    const bool builtInActive = capturePath.builtInIsActive (captureChosen);

    auto& ampOversampler = *ampBank[(size_t) currentQuality];
    auto& captureOversampler = *captureBank[(size_t) currentQuality];

    auto ampBlock = ampOversampler.processSamplesUp (mono);
    juce::dsp::AudioBlock<float> captureBlock;
    if (captureActive)
        captureBlock = captureOversampler.processSamplesUp (mono);

    float* ampSamples = ampBlock.getChannelPointer (0);
    float* captureSamples = captureActive ? captureBlock.getChannelPointer (0) : nullptr;
    const int factor = 1 << (currentQuality + 1);
    const int oversampledCount = n * factor;
    const int subBlock = 16 * factor;
    // The boost switch moves by the chain's one-pole, spread over the oversampled samples.
    const float boostStep = controls.smoothingRate / (float) factor;

    // Coefficients hold for a whole sub-block, so each section runs over it in turn.
    for (int subStart = 0; subStart < oversampledCount; subStart += subBlock)
    {
        const int length = std::min (oversampledCount - subStart, subBlock);
        float* samples = ampSamples + subStart;
        builtInAmp.beginSubBlock (knobs);
        boost.updateCoefficients (p.boostDrive, p.boostTone, p.boostLevel);
        boost.process (samples, length, boostAmount, boostStep);
        if (captureSamples != nullptr)
            std::copy (samples, samples + length, captureSamples + subStart);
        builtInAmp.process (samples, length, ampIndex, builtInActive);
    }

    ampOversampler.processSamplesDown (mono);

    float* monoSamples = mono.getChannelPointer (0);
    capturePath.alignBuiltIn (monoSamples, n, capturePlayer.latency.load());

    if (captureActive)
        runCapturePath (monoSamples, n, captureChosen);
    else
        capturePath.rest();
}

void AmpPaths::runCapturePath (float* mono, int n, bool captureChosen) noexcept
{
    // The boosted signal back at the host rate, through the player, mixed in.
    juce::dsp::AudioBlock<float> captureOut (captureBuffer.getArrayOfWritePointers(), 1, (size_t) n);
    captureBank[(size_t) currentQuality]->processSamplesDown (captureOut);
    capturePath.process (mono, captureBuffer.getWritePointer (0), n, capturePlayer, knobs, captureChosen);
}
