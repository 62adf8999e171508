#pragma once

#include <juce_core/juce_core.h>

// The window's texts that depend on what is selected or loaded.
namespace EditorText
{
// Amp index 0..3 (clamped): the built-in amp's name and its one-line character.
juce::String ampName (int amp);
juce::String ampTagline (int amp);

// The Gain and Master tooltips: the built-in amps' roles, or CAPTURE's (amp 4).
juce::String gainTooltip (int amp);
juce::String masterTooltip (int amp);

// The caption under the cabinet choice: which response the cabinet plays.
juce::String cabinetCaption (bool hasUserResponse, const juce::String& userResponseName, int cab);

// What the CAPTURE amp shows without a capture.
inline constexpr const char* captureFallbackName = "CAPTURE: load a .nam file";
inline constexpr const char* captureHint = "Plays a neural amp capture. Drop one here, or LOAD.";
} // namespace EditorText
