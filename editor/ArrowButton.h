#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A small rounded button with a chevron pointing right (next) or left
// (previous), for stepping through presets. Not the framework's arrow button:
// keep juce:: qualified wherever both are in sight.
class ArrowButton : public juce::Button
{
public:
    explicit ArrowButton (bool isNext) : juce::Button (isNext ? "Next" : "Previous"), isNext (isNext) {}

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    const bool isNext;
};
