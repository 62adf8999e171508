/*
 * Paints a round bypass toggle with a power symbol. Toggled on means bypassed, drawn as a surface
 * disc with a dim icon. Otherwise it is drawn as an outline disc with a faint accent ring and an
 * accent icon.
 */
#include "editor/PowerButton.h"

#include "editor/Palette.h"

#include <algorithm>

void PowerButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const bool bypassed = getToggleState();
    // A 1 px inset on each side keeps the disc inside the bounds.
    const float w = (float) std::max (getWidth() - 2, 0);
    const float h = (float) std::max (getHeight() - 2, 0);
    const float cx = 1.0f + w / 2.0f, cy = 1.0f + h / 2.0f;

    auto disc = bypassed ? Palette::surface : Palette::outline;
    if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
        disc = disc.brighter (0.12f);
    g.setColour (disc);
    g.fillEllipse (1.0f, 1.0f, w, h);

    if (! bypassed)
    {
        juce::Path ring;
        // The ring sits one more pixel in, so its 2 px stroke stays within the disc.
        ring.addEllipse (2.0f, 2.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f));
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x40));
        g.strokePath (ring, stroke);
    }

    // The power symbol: a ring open at twelve o'clock and a stem through the gap.
    const float i = 0.24f * w;
    juce::Path icon;
    icon.addCentredArc (cx, cy + 1.0f, i, i, 0.0f, 0.75f, juce::MathConstants<float>::twoPi - 0.75f, true);
    icon.startNewSubPath (cx, cy - i - 2.0f);
    icon.lineTo (cx, cy - 1.0f);
    g.setColour (bypassed ? Palette::textDim : Palette::accent);
    g.strokePath (icon, stroke);
}
