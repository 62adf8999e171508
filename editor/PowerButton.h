#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The header's bypass switch: a disc with a power icon. Its toggle state means
// bypassed, so it binds straight to the bypass parameter.
class PowerButton : public juce::Button
{
public:
    explicit PowerButton (const juce::String& name) : juce::Button (name) {}

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
