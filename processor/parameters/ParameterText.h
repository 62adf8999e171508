#pragma once

#include <juce_core/juce_core.h>

// Display texts of the parameters, and the readers that turn a typed text back
// into a value. Every reader accepts what its display function writes.
namespace ParamText
{
juce::String knobText (float value, int maximumLength = 0);
juce::String decibelText (float value, int maximumLength = 0);
juce::String percentText (float value, int maximumLength = 0);
juce::String millisecondText (float value, int maximumLength = 0);
juce::String frequencyText (float value, int maximumLength = 0);
juce::String micPositionText (float value, int maximumLength = 0);

// The leading number of the text (knobs, dB, %, ms).
float numberFromText (const juce::String& text);
// "60 Hz", "2.00 kHz", "12.0 kHz", "12k": a "k" after the number means thousands.
float frequencyFromText (const juce::String& text);
// "Centre" reads as 0 and "Edge" as 100; otherwise the leading number.
float micPositionFromText (const juce::String& text);
} // namespace ParamText
