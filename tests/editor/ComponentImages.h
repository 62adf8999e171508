#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Rendering components into images and judging their pixels, with no display.
namespace editortest
{
// The component (and its children) painted at its own size over a backdrop;
// a transparent backdrop keeps each pixel's own alpha readable.
inline juce::Image render (juce::Component& component, juce::Colour backdrop = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, std::max (component.getWidth(), 1), std::max (component.getHeight(), 1), true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    component.paintEntireComponent (g, true);
    return image;
}

// Every channel, alpha included, within tolerance.
inline testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance = 0)
{
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel " << actual.toDisplayString (true) << ", expected "
                                       << expected.toDisplayString (true) << " within " << tolerance;
}

inline juce::Colour pixelAt (const juce::Image& image, juce::Point<float> point)
{
    return image.getPixelAt ((int) std::floor (point.x), (int) std::floor (point.y));
}

// Pixels of exactly this colour inside an area.
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    area = area.getIntersection (image.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt (x, y) == colour ? 1 : 0;
    return count;
}

// Without a typeface the framework draws no text at all and says nothing:
// tests that look at text call this first.
inline testing::AssertionResult typefaceInstalled()
{
    if (! juce::Font::findAllTypefaceNames().isEmpty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "No typeface found, so no text can be drawn: install fonts-dejavu-core and fontconfig-config "
              "(scripts/setup.sh does)";
}
} // namespace editortest
