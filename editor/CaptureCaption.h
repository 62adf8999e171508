#pragma once

#include <juce_graphics/juce_graphics.h>

// What the amp panel shows for the CAPTURE amp: the capture's name and one
// line of information, from what the capture slot reported at the last timer
// tick. Two captions are the same only when every part is (so a name and a
// description that happen to concatenate alike still differ).
struct CaptureCaption
{
    juce::String displayName; // the current capture's name, or the name of one the state names but is missing
    juce::String description; // the current capture's description, empty without one
    juce::String errorText;   // the last load error
    bool loading = false;
    bool hasCurrentCapture = false;

    bool operator== (const CaptureCaption&) const = default;

    // The name line: the capture's name or an invitation to load one, dimmed
    // while no capture plays.
    juce::String nameText() const;
    float nameAlpha() const noexcept;

    // The information line: loading, the error, the description or a hint.
    juce::String infoText() const;
    juce::Colour infoColour() const;
};
