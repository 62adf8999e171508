#include "editor/Knob.h"

#include "editor/EditorSupport.h"
#include "editor/Palette.h"

#include <algorithm>
#include <numbers>

Knob::Knob (juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterID, const juce::String& labelText,
            juce::Colour accent)
{
    // A 270 degree sweep with the gap at the bottom.
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setRotaryParameters (1.25f * std::numbers::pi_v<float>, 2.75f * std::numbers::pi_v<float>, true);
    slider.setColour (juce::Slider::rotarySliderFillColourId, accent);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, valueBoxHeight);
    addAndMakeVisible (slider);

    label.setText (labelText.toUpperCase(), juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (makeFont (10.5f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, Palette::textDim);
    label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (label);
    // The caption is part of the knob: the slider hears the mouse over it as it
    // hears its value box (see SliderValueBox).
    addMouseListener (&slider, false);

    if (auto* parameter = apvts.getParameter (parameterID))
    {
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, parameterID, slider);
        // Double-click (or alt-click) returns to the default, in the parameter's own units.
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
    }
}

void Knob::setAccent (juce::Colour colour)
{
    if (slider.findColour (juce::Slider::rotarySliderFillColourId) == colour)
        return;
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.repaint();
}

void Knob::resized()
{
    const int w = getWidth(), h = getHeight();
    const int lh = std::min (h, labelHeight);
    label.setBounds (0, 0, w, lh);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, w, valueBoxHeight);
    slider.setBounds (0, lh, w, h - lh);
}
