#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

// A slider that holds any value in its range (one set from elsewhere stays as
// it is) while a drag lands on whole multiples of 1 / dragSteps and a typed
// value on whole multiples of 1 / typedSteps (steps per unit of the value).
class SteppedDragSlider : public juce::Slider
{
public:
    SteppedDragSlider (SliderStyle style, TextEntryBoxPosition textBox, double dragStepsPerUnit,
                       double typedStepsPerUnit)
        : juce::Slider (style, textBox), dragSteps (dragStepsPerUnit), typedSteps (typedStepsPerUnit)
    {
    }

    double snapValue (double attemptedValue, DragMode mode) override
    {
        const double steps = mode == notDragging ? typedSteps : dragSteps;
        // Dividing by the count of steps gives the double nearest each step (12.3, not 123 * 0.1).
        return std::round (attemptedValue * steps) / steps;
    }

private:
    const double dragSteps, typedSteps;
};
