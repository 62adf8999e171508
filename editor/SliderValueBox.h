#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The value box the window's look gives every slider: the framework's own,
// made a part of its slider whatever the slider's style.
//
// - The slider hears every mouse event on the box (the framework does this for
//   bars alone): a double-click on a knob's number returns the knob to its
//   default as one on the dial does, a drag on it turns the knob and the wheel
//   over it moves the knob.
// - A plain single click opens the box's editor only once the double-click time
//   has passed without a second click: so a double-click anywhere on the slider,
//   its number included, reaches the slider instead of landing in an editor
//   opened by its first click.
// - It shows its slider's tooltip, whatever the slider's tooltip is now (the
//   framework copies it into the box only when the look changes, so a tooltip
//   set later would never reach the box).
class SliderValueBox : public juce::Label, private juce::Timer
{
public:
    explicit SliderValueBox (juce::Slider&);
    ~SliderValueBox() override;

    juce::String getTooltip() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    // The slider takes the wheel (it hears the box), not the box's parent.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void timerCallback() override;

    juce::Slider& slider;
    juce::Time clickTime; // when the click that will open the editor was pressed

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderValueBox)
};
