#include "editor/SliderValueBox.h"

SliderValueBox::SliderValueBox (juce::Slider& owner) : slider (owner)
{
    // The box is the slider's child and dies with it.
    addMouseListener (&slider, false);
}

SliderValueBox::~SliderValueBox()
{
    stopTimer();
}

juce::String SliderValueBox::getTooltip()
{
    return slider.getTooltip();
}

void SliderValueBox::mouseDown (const juce::MouseEvent& e)
{
    stopTimer(); // a second press: this is no single click
    juce::Label::mouseDown (e);
}

void SliderValueBox::mouseUp (const juce::MouseEvent& e)
{
    // What the framework's box asks of a click that edits, and that it is the
    // first of its run and a plain one (alt-click returns the slider to its
    // double-click value).
    if (isEditableOnSingleClick() && isEnabled() && contains (e.getPosition()) && e.getNumberOfClicks() == 1
        && ! (e.mouseWasDraggedSinceMouseDown() || e.mods.isPopupMenu() || e.mods.isAnyModifierKeyDown()))
    {
        clickTime = e.mouseDownTime;
        startTimer (juce::MouseEvent::getDoubleClickTimeout());
    }
}

void SliderValueBox::mouseDoubleClick (const juce::MouseEvent& e)
{
    stopTimer();
    juce::Label::mouseDoubleClick (e);
}

void SliderValueBox::timerCallback()
{
    stopTimer();
    // Not when the mouse was pressed since, here or anywhere else: that click
    // is the user's next move.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    if (mouse.getLastMouseDownTime() != clickTime || mouse.isDragging())
        return;
    if (isEditableOnSingleClick() && isEnabled() && isShowing())
        showEditor();
}

std::unique_ptr<juce::AccessibilityHandler> SliderValueBox::createAccessibilityHandler()
{
    // The slider speaks for its value.
    return createIgnoredAccessibilityHandler (*this);
}
