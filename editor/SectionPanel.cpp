/*
 * Draws a rounded effect panel with a title, an optional activity light and an ON toggle attached
 * to the section's power parameter, and dims its other children while that parameter is off.
 * resized fits the toggle into the header and hands the body to the owner's layout callback, then
 * forces refresh to reapply opacity. After that, refresh touches the children only when the power
 * state flips.
 */
#include "editor/SectionPanel.h"

#include "editor/EditorSupport.h"
#include "editor/Palette.h"

#include <algorithm>

SectionPanel::SectionPanel (juce::AudioProcessorValueTreeState& state, const juce::String& panelTitle,
                            juce::Colour accentColour, const juce::String& powerParameter)
    : accent (accentColour), apvts (state), title (panelTitle), powerParamID (powerParameter)
{
    onButton.setClickingTogglesState (true);
    onButton.setColour (juce::TextButton::buttonOnColourId, accent);
    onButton.setColour (juce::TextButton::textColourOnId, Palette::background);
    onButton.setTooltip ("Switch " + title.toLowerCase() + " on or off");
    onAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (apvts, powerParamID, onButton);
    addAndMakeVisible (onButton);
}

bool SectionPanel::isOn() const
{
    const auto* value = apvts.getRawParameterValue (powerParamID);
    // A power ID missing from the state reads as off.
    return value != nullptr && value->load() > 0.5f;
}

void SectionPanel::refresh()
{
    const bool on = isOn();
    // lastOn starts true, so a panel built while on leaves its children as they are until resized
    // forces a pass.
    if (on == lastOn)
        return;
    lastOn = on;
    for (auto* child : getChildren())
        if (child != &onButton)
            child->setAlpha (on ? 1.0f : 0.4f);
    repaint();
}

juce::Font SectionPanel::titleFont() const
{
    return makeFont (13.0f, juce::Font::bold).withExtraKerningFactor (0.06f);
}

juce::Rectangle<float> SectionPanel::activityLightBounds() const
{
    return { 12.0f + titleFont().getStringWidthFloat (title) + 8.0f, 15.0f, 6.0f, 6.0f };
}

void SectionPanel::paint (juce::Graphics& g)
{
    const bool on = isOn();
    const int w = getWidth();

    g.setColour (Palette::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);

    g.setColour (on ? accent : Palette::textDim);
    g.setFont (titleFont());
    g.drawText (title, juce::Rectangle<int> (12, 0, w - 64, headerHeight), juce::Justification::centredLeft, true);

    if (activity)
    {
        g.setColour (on && activity() ? accent : Palette::outline);
        g.fillEllipse (activityLightBounds());
    }
}

void SectionPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    const int hh = std::min (h, headerHeight);
    const int m = std::min (w, 54);
    // With w 300, m is 54, so the switch spans x 256 to 292 and y 8 to 28; a narrower panel
    // shrinks m, and the sizes are clamped at 0.
    onButton.setBounds (w - m + 10, 8, std::max (0, m - 18), std::max (0, hh - 16));

    if (layout)
        layout ({ 8, hh + 2, std::max (0, w - 16), std::max (0, h - hh - 10) });

    // Every layout pass reapplies the children's opacity.
    lastOn = ! isOn();
    refresh();
}
