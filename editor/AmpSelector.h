#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class KeltoProcessor;

// The list of the five amps (four built-in and CAPTURE) at the left of the amp
// panel. It highlights the amp the window shows (showAmp), or else reads the
// amp parameter at every paint; a click sets the parameter as one change
// gesture. Message thread only.
class AmpSelector : public juce::Component
{
public:
    static constexpr int rowCount = 5;
    static constexpr float rowGap = 6.0f;

    explicit AmpSelector (KeltoProcessor&);

    // Row i of the current size: five rows with four 6 px gaps fill the height.
    juce::Rectangle<float> rowBounds (int row) const;
    // The row under a point, or -1 in a gap or outside.
    int rowAt (juce::Point<int>) const;
    int getHoverRow() const noexcept { return hoverRow; }

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // Called after a click has chosen an amp, so the window can follow at once.
    std::function<void()> onChange;

    // The amp the row highlights: the one the window has applied everywhere
    // else, so a frame never shows two amps. -1 (the default): the parameter's.
    void showAmp (int amp);

private:
    float rowHeight() const noexcept { return ((float) getHeight() - 4.0f * rowGap) / (float) rowCount; }
    int selectedRow() const;

    KeltoProcessor& processor;
    int hoverRow = -1;
    int shownAmp = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpSelector)
};
