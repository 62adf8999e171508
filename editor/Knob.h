#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// A labelled rotary control bound to one parameter: the label in capitals on
// top, the dial below it and an editable value box under the dial. The dial is
// drawn by the window's look; the knob itself paints nothing. The mouse works
// the dial anywhere on the knob: a double-click on the label, the dial or the
// number returns it to its default.
class Knob : public juce::Component
{
public:
    // An unknown parameter ID leaves the knob unbound, with the slider's own range.
    Knob (juce::AudioProcessorValueTreeState&, const juce::String& parameterID, const juce::String& labelText,
          juce::Colour accent);

    // Recolours the value arc; repaints only when the colour changes.
    void setAccent (juce::Colour);

    void resized() override;

    juce::Slider slider;
    juce::Label label;

private:
    static constexpr int labelHeight = 14, valueBoxHeight = 16;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
