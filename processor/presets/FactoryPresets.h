#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// One parameter a preset sets, in the parameter's own units: a choice index for
// choice parameters, 0 or 1 for switches, otherwise the unit of its range.
struct PresetValue
{
    juce::String parameterID;
    float value;
};

struct FactoryPreset
{
    juce::String category; // empty for the default preset
    juce::String name;
    juce::String description; // the sentence the editor shows when the preset is chosen
    std::vector<PresetValue> values; // only the parameters the preset sets
};

// The factory presets in the order of the editor's preset box, categories in
// contiguous runs. Built on first use (from any thread) and never changed.
const std::vector<FactoryPreset>& factoryPresets();
