#pragma once

#include <juce_graphics/juce_graphics.h>

// The amp visual's own colours (all opaque), by the styles and particles that
// use them. The window's palette is separate: the visual only meets it through
// the colour its edges fade into.
namespace AmpVisualColours
{
// Style 0 and motes.
const juce::Colour rose { 0xffff6b8b };
const juce::Colour coral { 0xffff7a52 };
const juce::Colour cream { 0xffffe1a8 };
const juce::Colour crimson { 0xffd8344a };
// Style 1 and embers.
const juce::Colour emberRed { 0xff8a1c0c };
const juce::Colour scarlet { 0xffd8461a };
const juce::Colour amber { 0xffff8a2e };
const juce::Colour gold { 0xffffcf5a };
const juce::Colour paleGold { 0xfffff3c4 };
const juce::Colour soot { 0xff2a0603 };
// Style 2, streaks and arcs.
const juce::Colour violet { 0xffb07cff };
const juce::Colour orchid { 0xffe08cff };
const juce::Colour lilac { 0xffeee4ff };
// Style 3, sparks and flashes.
const juce::Colour blue { 0xff5b8cff };
const juce::Colour frost { 0xffdbe6f6 };
const juce::Colour orange { 0xffffa040 };
const juce::Colour sparkWhite { 0xfffff0c0 };
// Style 4 and rings.
const juce::Colour ice { 0xffdff3ff };
const juce::Colour steel { 0xff7fb8d8 };
} // namespace AmpVisualColours
