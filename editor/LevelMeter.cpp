/*
 * Turns linear peak levels into meter state and draws it. nextLevel gives the shown level an
 * instant rise and a per-tick decay, and fillFraction maps a level onto the -60..+6 dB scale.
 * drawMeter paints the track, the fill, the 0 dB tick and the caption. The caller keeps the shown
 * level between ticks and feeds it back into nextLevel each time.
 */
#include "editor/LevelMeter.h"

#include "editor/EditorSupport.h"
#include "editor/Palette.h"

#include <algorithm>
#include <cmath>

namespace LevelMeter
{
namespace
{
// The scale spans bottomDb up to bottomDb + rangeDb, which is +6 dB.
constexpr float bottomDb = -60.0f, rangeDb = 66.0f;
// The fill turns to the alert colour once the level exceeds -0.1 dB, so 0 dB itself still shows
// the accent.
constexpr float alertDb = -0.1f;

float decibels (float level) noexcept
{
    // Zero, negative and NaN levels all read as the floor. For example, 0.5 gives about -6.02 dB.
    return level > 0.0f ? std::max (20.0f * std::log10 (level), bottomDb) : bottomDb;
}
} // namespace

float nextLevel (float shown, float peak) noexcept
{
    if (! std::isfinite (peak))
        peak = 0.0f;
    return std::max (shown * decayPerTick, peak);
}

float fillFraction (float level) noexcept
{
    // A level of 1.0 (0 dB) fills 60/66 ≈ 0.909 of the bar; 2.0 (about +6 dB) fills about all of
    // it.
    return std::clamp ((decibels (level) - bottomDb) / rangeDb, 0.0f, 1.0f);
}
} // namespace LevelMeter

void drawMeter (juce::Graphics& g, juce::Rectangle<float> area, float level, const juce::String& caption)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // Leaves 16 px below the bar: 14 px of caption and a 2 px gap.
    const float bar = std::max (h - 16.0f, 0.0f);
    const float bottom = y + bar;

    g.setColour (Palette::outline);
    g.fillRoundedRectangle (x, y, w, bar, 3.0f);

    const float filled = bar * LevelMeter::fillFraction (level);
    g.setColour (LevelMeter::decibels (level) > LevelMeter::alertDb ? Palette::alert : Palette::accent);
    g.fillRoundedRectangle (x, bottom - filled, w, filled, 3.0f);

    // 0 dB sits 60/66 of the way up.
    const float tick = std::round (bottom - bar * 0.90909094f);
    g.setColour (withScaledAlpha (Palette::textDim, 0.6));
    g.fillRect (x - 2.0f, tick, w + 4.0f, 1.0f);

    g.setColour (Palette::textDim);
    g.setFont (makeFont (9.5f, juce::Font::bold));
    g.drawText (caption, juce::Rectangle<float> (x - 6.0f, y + h - 14.0f, w + 12.0f, 14.0f),
                juce::Justification::centred, false);
}
