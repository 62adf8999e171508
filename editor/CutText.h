#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Texts the window may cut short, and the tooltip that gives their whole text
// while they are cut. Whether a text is cut is asked of the framework's own
// layout, the one that draws it, so the tooltip and the ellipsis always agree.

// One line of text drawn centred left in its area, ending in an ellipsis when
// it is too long for it.
struct TextLine
{
    juce::String text;
    juce::Font font;
    juce::Rectangle<int> area;

    bool isCut() const;
    // The whole text while it is cut, otherwise nothing.
    juce::String tooltip() const;
    // Draws it in the context's colour.
    void draw (juce::Graphics&) const;
};

// Whether a label, drawn by its look in its bounds, loses part of its text.
bool isCut (juce::Label&);

// A label whose tooltip is its whole text while it is cut, and its own tooltip
// (none unless one is set) otherwise.
class CaptionLabel : public juce::Label
{
public:
    juce::String getTooltip() override;
};
