#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window's look: the framework's widgets recoloured with the palette, and
// its own rotary knobs, combo boxes and pill-shaped text buttons.
//
// A knob's body opacity comes from the slider's component property
// "bodyAlpha" (a number, 1 when absent), so knobs that lie over an animation
// can let it show through.
class KeltoLook : public juce::LookAndFeel_V4
{
public:
    KeltoLook();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Font getPopupMenuFont() override;
};
