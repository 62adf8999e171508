#include "editor/SliderValueBox.h"

SliderValueBox::SliderValueBox() = default;

SliderValueBox::~SliderValueBox()
{
    stopTimer();
}

juce::String SliderValueBox::getTooltip()
{
    if (auto* slider = dynamic_cast<juce::Slider*> (getParentComponent()))
        return slider->getTooltip();
    return juce::Label::getTooltip();
}

bool SliderValueBox::fillsABar() const
{
    const auto* slider = dynamic_cast<const juce::Slider*> (getParentComponent());
    return slider != nullptr
        && (slider->getSliderStyle() == juce::Slider::LinearBar
            || slider->getSliderStyle() == juce::Slider::LinearBarVertical);
}

void SliderValueBox::mouseDown (const juce::MouseEvent& e)
{
    stopTimer(); // a second press: this is no single click
    juce::Label::mouseDown (e);
}

void SliderValueBox::mouseUp (const juce::MouseEvent& e)
{
    if (! fillsABar())
    {
        juce::Label::mouseUp (e);
        return;
    }
    // What the framework's box asks of a click that edits, and that it is the
    // first of its run.
    if (isEditableOnSingleClick() && isEnabled() && contains (e.getPosition()) && e.getNumberOfClicks() == 1
        && ! (e.mouseWasDraggedSinceMouseDown() || e.mods.isPopupMenu()))
        startTimer (juce::MouseEvent::getDoubleClickTimeout());
}

void SliderValueBox::mouseDoubleClick (const juce::MouseEvent& e)
{
    stopTimer();
    juce::Label::mouseDoubleClick (e);
}

void SliderValueBox::timerCallback()
{
    stopTimer();
    if (isEditableOnSingleClick() && isEnabled() && isShowing())
        showEditor();
}

std::unique_ptr<juce::AccessibilityHandler> SliderValueBox::createAccessibilityHandler()
{
    // The slider speaks for its value.
    return createIgnoredAccessibilityHandler (*this);
}
