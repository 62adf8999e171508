#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KeltoProcessor;

// The list of the five amps (four built-in and CAPTURE) at the left of the amp
// panel. It keeps no copy of the choice: every paint reads the amp parameter,
// and a click sets it as one change gesture. Message thread only.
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

private:
    float rowHeight() const noexcept { return ((float) getHeight() - 4.0f * rowGap) / (float) rowCount; }
    int selectedRow() const;

    KeltoProcessor& processor;
    int hoverRow = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpSelector)
};
