#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace olnam
{
// The descriptive record of one loaded capture: what the editor shows and
// what the processor's capture-loaded callback receives. A plain value.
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

// Whether the captured gear already includes a speaker cabinet, judged from its
// gear type ("amp_cab", "full_rig", ...).
inline bool captureIncludesCab (const CaptureInfo& info)
{
    const auto gear = info.gearType.toLowerCase();
    return gear.contains ("cab") || gear.contains ("full") || gear.contains ("rig");
}

// The one-line summary shown under the capture's name: its own name when that
// differs from the display name, the kind of gear, make and model, who made it,
// the model's rate and the level it was calibrated at, joined by "  |  ".
juce::String describeCapture (const CaptureInfo& info);
} // namespace olnam
