#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace olnam
{
// The descriptive record of one loaded capture: what the editor shows and
// what the processor's capture-loaded callback receives.
struct CaptureInfo
{
    juce::String displayName;
    juce::String name;
    juce::String fileName;
    juce::String path;
    juce::String gearType;
    juce::String gearMake;
    juce::String gearModel;
    juce::String toneType;
    juce::String modeledBy;
    juce::String architecture;
    double sampleRate = 48000.0;
    std::optional<double> loudness;
    std::optional<double> inputLevelDbu;
    std::optional<double> outputLevelDbu;
    double playbackLoudness = -18.0;
};
} // namespace olnam
