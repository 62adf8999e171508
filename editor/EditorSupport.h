#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KeltoProcessor;

// Small helpers the window and its timer share.

// Every font the window draws with: the default typeface at a height, plain (0)
// or bold (juce::Font::bold).
juce::Font makeFont (float height, int styleFlags);

// A parameter's raw value, read atomically; 0 for an unknown ID.
float parameterValue (const KeltoProcessor&, const juce::String& parameterID);

// Fills a combo box with a choice parameter's choices, item ids from 1 in
// order; adds nothing when the parameter is not a choice.
void fillChoices (juce::ComboBox&, juce::AudioProcessorValueTreeState&, const juce::String& parameterID);
