#pragma once

#include <juce_graphics/juce_graphics.h>

// The window's two level meters: a bar from -60 to +6 dB with a tick at 0 dB
// and a caption underneath.
namespace LevelMeter
{
// How far the shown level falls per editor tick (33 ms): about 1.4 dB.
inline constexpr float decayPerTick = 0.85f;

// The level shown after one tick: the last one decayed, or a higher peak at
// once. A peak that is not a finite number counts as silence, so the meter
// never sticks.
float nextLevel (float shown, float peak) noexcept;

// The bar's height as a fraction 0..1 of a linear level.
float fillFraction (float level) noexcept;
} // namespace LevelMeter

// One level meter in an area: the bar on top, the caption in its lowest 14 px.
void drawMeter (juce::Graphics&, juce::Rectangle<float> area, float level, const juce::String& caption);
