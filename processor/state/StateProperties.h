#pragma once

#include <juce_core/juce_core.h>

// Properties the saved state carries beside the parameter values.
namespace StateProperty
{
inline const juce::Identifier preset { "preset" }; // factory preset index; absent when none is current
inline const juce::Identifier irPath { "irPath" }; // full path of the user impulse response
} // namespace StateProperty
