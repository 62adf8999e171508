#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// An on/off parameter that reports exactly 0 or 1. The framework's bool
// parameter keeps whatever raw value a host sets (0.505882 stays 0.505882) and
// reports it back, while the setting it plays and saves is the rounded one: a
// host comparing what it reads before and after a save and restore then sees
// the switch drift. This one reports the setting itself, from the moment a
// value is set.
class SwitchParameter final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    float getValue() const override { return get() ? 1.0f : 0.0f; }
};
