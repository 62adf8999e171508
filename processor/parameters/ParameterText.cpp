#include "processor/parameters/ParameterText.h"

#include <cmath>

namespace ParamText
{
juce::String knobText (float value, int)
{
    return juce::String (value, 1);
}

juce::String decibelText (float value, int)
{
    // Judge the sign on the value as shown, so a default that lands a hair
    // below zero after range snapping shows "0.0 dB", never "-0.0 dB".
    const float shown = std::round (value * 10.0f) / 10.0f + 0.0f;
    return (shown > 0.0f ? "+" : "") + juce::String (shown == 0.0f ? 0.0f : shown, 1) + " dB";
}

juce::String percentText (float value, int)
{
    return juce::String (juce::roundToInt (value)) + "%";
}

juce::String millisecondText (float value, int)
{
    return juce::String (juce::roundToInt (value)) + " ms";
}

juce::String frequencyText (float value, int)
{
    if (value < 1000.0f)
        return juce::String (juce::roundToInt (value)) + " Hz";
    return juce::String (value / 1000.0f, value < 10000.0f ? 2 : 1) + " kHz";
}

juce::String micPositionText (float value, int)
{
    if (value < 15.0f)
        return "Centre";
    if (value > 85.0f)
        return "Edge";
    return juce::String (juce::roundToInt (value)) + "%";
}

float numberFromText (const juce::String& text)
{
    return text.trim().getFloatValue();
}

float frequencyFromText (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto number = trimmed.getFloatValue();
    // Whatever follows the number decides the unit: "kHz", "k" or "K" mean thousands.
    const auto unit = trimmed.trimCharactersAtStart ("+-0123456789.eE ").trimStart();
    return unit.startsWithIgnoreCase ("k") ? number * 1000.0f : number;
}

float micPositionFromText (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.startsWithIgnoreCase ("centre") || trimmed.startsWithIgnoreCase ("center"))
        return 0.0f;
    if (trimmed.startsWithIgnoreCase ("edge"))
        return 100.0f;
    return trimmed.getFloatValue();
}
} // namespace ParamText
