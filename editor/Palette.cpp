/*
 * Holds the per-amp accent lookup and an alpha scaler that accepts any factor, including ones
 * outside 0..1.
 */
#include "editor/Palette.h"

#include <algorithm>
#include <array>
#include <cmath>

juce::Colour ampAccentColour (int ampIndex)
{
    static const std::array<juce::Colour, 5> accents { juce::Colour (0xffff6b8b), juce::Colour (0xffff8a3d),
                                                       juce::Colour (0xffb07cff), juce::Colour (0xff5b8cff),
                                                       juce::Colour (0xffdff3ff) };
    return accents[(size_t) std::clamp (ampIndex, 0, 4)];
}

juce::Colour withScaledAlpha (juce::Colour colour, double factor)
{
    // Zero, negative and NaN factors all give a fully transparent colour.
    if (! (factor > 0.0)) // also catches NaN
        return colour.withAlpha ((juce::uint8) 0);
    // For example, alpha 255 × 0.35 = 89.25 rounds to 89. A factor of 2 on alpha 200 gives 400,
    // which is cut to 255.
    const double alpha = std::round ((double) colour.getAlpha() * factor);
    return colour.withAlpha ((juce::uint8) std::min (alpha, 255.0));
}
