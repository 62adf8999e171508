/*
 * Small helpers over the framework: a font by height and style, a parameter's raw value read
 * atomically with 0 as fallback, and a combo box filled from a choice parameter.
 */
#include "editor/EditorSupport.h"

#include "processor/KeltoProcessor.h"

juce::Font makeFont (float height, int styleFlags)
{
    return juce::Font (height, styleFlags);
}

float parameterValue (const KeltoProcessor& processor, const juce::String& parameterID)
{
    const auto* value = processor.apvts.getRawParameterValue (parameterID);
    return value != nullptr ? value->load() : 0.0f;
}

void fillChoices (juce::ComboBox& box, juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterID)
{
    // An unknown ID or a parameter of another type fails the cast, so the box stays empty.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (parameterID)))
        box.addItemList (choice->choices, 1);
}
