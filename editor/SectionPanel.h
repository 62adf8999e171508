#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// A titled effect panel with an ON switch bound to the section's power
// parameter. The owner adds the controls as the panel's children and places
// them with `layout`; while the section is off they are dimmed (still usable).
class SectionPanel : public juce::Component
{
public:
    SectionPanel (juce::AudioProcessorValueTreeState&, const juce::String& title, juce::Colour accent,
                  const juce::String& powerParamID);

    // The section's power parameter is above 0.5.
    bool isOn() const;
    // Dims or restores the children when the power state changed since the
    // last call (and repaints the panel); the window's timer calls it every tick.
    void refresh();

    void paint (juce::Graphics&) override;
    void resized() override;

    // Where the title's activity light is drawn, when `activity` is set.
    juce::Rectangle<float> activityLightBounds() const;
    juce::TextButton& getOnButton() noexcept { return onButton; }

    const juce::Colour accent;
    // Places the children inside the body (the panel below its header).
    std::function<void (juce::Rectangle<int>)> layout;
    // Optional source of the light beside the title.
    std::function<bool()> activity;

private:
    static constexpr int headerHeight = 36;

    juce::Font titleFont() const;

    juce::AudioProcessorValueTreeState& apvts;
    const juce::String title;
    const juce::String powerParamID;
    bool lastOn = true;
    juce::TextButton onButton { "ON" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> onAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionPanel)
};
