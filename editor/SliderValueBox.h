#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The value box the window's look gives every slider: the framework's own,
// with two mends.
//
// - It shows its slider's tooltip, whatever the slider's tooltip is now (the
//   framework copies it into the box only when the look changes, so a tooltip
//   set later would never reach the box).
// - In a bar, where the box fills the whole slider, a single click opens the
//   box's editor only once the double-click time has passed without a second
//   click: so a double-click anywhere on the bar reaches the slider (which
//   returns to its double-click value) instead of landing in an editor opened
//   by its first click.
class SliderValueBox : public juce::Label, private juce::Timer
{
public:
    SliderValueBox();
    ~SliderValueBox() override;

    juce::String getTooltip() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    // The slider takes the wheel, not its box.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void timerCallback() override;
    bool fillsABar() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderValueBox)
};
