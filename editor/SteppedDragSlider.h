#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A slider that holds any value in its range (one set from elsewhere stays as
// it is) while a drag lands on whole multiples of 1 / dragSteps and a typed
// value on whole multiples of 1 / typedSteps (steps per unit of the value).
// Each notch of the mouse wheel moves it to the next drag step up or down.
class SteppedDragSlider : public juce::Slider
{
public:
    SteppedDragSlider (SliderStyle style, TextEntryBoxPosition textBox, double dragStepsPerUnit,
                       double typedStepsPerUnit);

    double snapValue (double attemptedValue, DragMode mode) override;

    // The framework's wheel moves a share of the whole range and snaps it as a
    // typed value; here a notch is one drag step, as a drag would land.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    // The drag step next to a value, up or down: from a value between two steps,
    // the nearer one in that direction.
    double nextDragStep (double value, bool up) const;

    const double dragSteps, typedSteps;
    juce::Time lastWheelTime;
};
