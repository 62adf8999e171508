#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

// Drawing at the display's own resolution: pictures kept as images of the
// display's pixels (the amp visual's layer and fades, the amp knobs' caches)
// are laid over the window pixel for pixel, never resampled.
namespace DevicePixels
{
// The display's pixels per unit of `g`: 1 at 100 %, 2 at 200 %. A scale within
// a hair of 1 counts as 1, so an unscaled picture is drawn exactly as it is.
inline float scaleOf (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    return std::abs (scale - 1.0f) < 1.0e-4f || ! std::isfinite (scale) || scale <= 0.0f ? 1.0f : scale;
}

// From here on (within the caller's saved state) `g` draws in the display's
// pixels: an image of them drawn at a whole position is copied as it is, at
// the device pixel nearest, instead of being resampled.
inline void drawInDevicePixels (juce::Graphics& g, float scale)
{
    if (scale == 1.0f)
        return;
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
}
} // namespace DevicePixels
