#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The raw-value atomics of every parameter, looked up once when the processor
// is built. The audio thread reads parameters only through these.
struct ParameterAtomics
{
    explicit ParameterAtomics (juce::AudioProcessorValueTreeState&);

    std::atomic<float>* quality;
    std::atomic<float>* inGain;
    std::atomic<float>* outGain;
    std::atomic<float>* bypass;
    std::atomic<float>* amp;
    std::atomic<float>* gain;
    std::atomic<float>* bass;
    std::atomic<float>* mid;
    std::atomic<float>* treble;
    std::atomic<float>* presence;
    std::atomic<float>* depth;
    std::atomic<float>* master;
    std::atomic<float>* gateOn;
    std::atomic<float>* gateThresh;
    std::atomic<float>* gateRelease;
    std::atomic<float>* boostOn;
    std::atomic<float>* boostDrive;
    std::atomic<float>* boostTone;
    std::atomic<float>* boostLevel;
    std::atomic<float>* cabOn;
    std::atomic<float>* cab;
    std::atomic<float>* micPos;
    std::atomic<float>* lowCut;
    std::atomic<float>* highCut;
    std::atomic<float>* delayOn;
    std::atomic<float>* delayTime;
    std::atomic<float>* delaySync;
    std::atomic<float>* delayDivision;
    std::atomic<float>* delayFeedback;
    std::atomic<float>* delayTone;
    std::atomic<float>* delayMix;
    std::atomic<float>* delayPing;
    std::atomic<float>* reverbOn;
    std::atomic<float>* reverbSize;
    std::atomic<float>* reverbTone;
    std::atomic<float>* reverbMix;

    // The seven amp knobs in chain order: gain, bass, mid, treble, presence, depth, master.
    std::array<std::atomic<float>*, 7> ampKnobs() const noexcept
    {
        return { gain, bass, mid, treble, presence, depth, master };
    }
};

// Relaxed read of a raw parameter value.
inline float valueOf (const std::atomic<float>* value) noexcept
{
    return value->load (std::memory_order_relaxed);
}
