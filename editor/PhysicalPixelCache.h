#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A component's picture cached as an image of the display's own pixels, laid
// over the window pixel for pixel.
//
// The framework's cache sizes its image to the component's bounds times the
// display scale, rounded, and draws it back through the ratio of the two
// sizes: at 125 % or 150 % that ratio is not quite the scale, so every paint
// resamples the whole image (blurred, and several times the cost of a copy).
// Here the image covers the component's bounds times the scale, rounded up,
// and is drawn back through exactly the inverse of the scale, which the
// renderer copies to the nearest device pixel as it is.
class PhysicalPixelCache : public juce::CachedComponentImage
{
public:
    explicit PhysicalPixelCache (juce::Component& owner) noexcept : owner (owner) {}

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

private:
    static juce::Rectangle<int> areaWithAlpha (const juce::Image&);

    juce::Component& owner;
    juce::Image image;
    juce::Rectangle<int> drawnArea;     // the image's pixels that are not wholly transparent
    juce::Image drawnPart;              // those pixels, sharing the image's
    float scale = 0.0f;                // the display scale the image was drawn at
    juce::RectangleList<int> validArea; // in the component's units
};
