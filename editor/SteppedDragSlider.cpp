#include "editor/SteppedDragSlider.h"

#include <cmath>

SteppedDragSlider::SteppedDragSlider (SliderStyle style, TextEntryBoxPosition textBox, double dragStepsPerUnit,
                                      double typedStepsPerUnit)
    : juce::Slider (style, textBox), dragSteps (dragStepsPerUnit), typedSteps (typedStepsPerUnit)
{
}

double SteppedDragSlider::snapValue (double attemptedValue, DragMode mode)
{
    const double steps = mode == notDragging ? typedSteps : dragSteps;
    // Dividing by the count of steps gives the double nearest each step (12.3, not 123 * 0.1).
    return std::round (attemptedValue * steps) / steps;
}

double SteppedDragSlider::nextDragStep (double value, bool up) const
{
    const double position = value * dragSteps;
    const double nearest = std::round (position);
    // A value on a step (to rounding) moves a whole step; one between two steps
    // moves to the nearer one in the direction asked.
    const bool onAStep = std::abs (position - nearest) < 1.0e-6;
    const double step = onAStep ? nearest + (up ? 1.0 : -1.0) : (up ? std::ceil (position) : std::floor (position));
    return step / dragSteps;
}

void SteppedDragSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled() || ! isScrollWheelEnabled())
    {
        juce::Slider::mouseWheelMove (e, wheel); // the framework passes it on
        return;
    }

    // As the framework does: a wheel event the platform sends twice moves once,
    // and a wheel turned with a button held changes nothing.
    if (e.eventTime == lastWheelTime)
        return;
    lastWheelTime = e.eventTime;

    const float amount = (std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY)
                       * (wheel.isReversed ? -1.0f : 1.0f);
    if (amount == 0.0f || e.mods.isAnyMouseButtonDown() || getMaximum() <= getMinimum())
        return;

    hideTextBox (false);
    const ScopedDragNotification gesture (*this); // one gesture a notch, as a drag is one
    setValue (nextDragStep (getValue(), amount > 0.0f), juce::sendNotificationSync);
}
