/*
 * Paints the preset-stepping button: a rounded surface fill that brightens while hovered or
 * pressed, then a small chevron stroked across its centre.
 */
#include "editor/ArrowButton.h"

#include "editor/Palette.h"

#include <algorithm>

void ArrowButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float w = (float) std::max (getWidth() - 1, 0);
    const float h = (float) std::max (getHeight() - 1, 0);

    auto fill = Palette::surface;
    if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
        fill = fill.brighter (0.12f);
    g.setColour (fill);
    g.fillRoundedRectangle (0.5f, 0.5f, w, h, 5.0f);

    const float cx = w / 2.0f + 0.5f, cy = h / 2.0f + 0.5f;
    // d flips the chevron: the tip sits at cx + d and both arms at cx - d, so next points right
    // and previous points left.
    const float d = isNext ? 2.0f : -2.0f;
    juce::Path chevron;
    chevron.startNewSubPath (cx - d, cy - 5.0f);
    chevron.lineTo (cx + d, cy);
    chevron.lineTo (cx - d, cy + 5.0f);
    // Only hovering lights the chevron; a press alone leaves it dim.
    g.setColour (shouldDrawButtonAsHighlighted ? Palette::text : Palette::textDim);
    g.strokePath (chevron, { 1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });
}
