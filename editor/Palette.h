#pragma once

#include <juce_graphics/juce_graphics.h>

// The window's fixed colours. Every widget of the editor draws with these; two
// pairs share a value but keep their own names, since their roles differ.
namespace Palette
{
inline const juce::Colour background { 0xff0f1318 };
inline const juce::Colour panel { 0xff171d24 };
inline const juce::Colour surface { 0xff232b35 };
inline const juce::Colour outline { 0xff2a333e };
inline const juce::Colour textDim { 0xff7d8896 };
inline const juce::Colour text { 0xffd9e0e8 };
inline const juce::Colour textBright { 0xffe8eef5 };
inline const juce::Colour accent { 0xff36c9b0 };
inline const juce::Colour alert { 0xffff5a5a };
inline const juce::Colour gateAccent { 0xff7dd3fc };
inline const juce::Colour boostAccent { 0xffa3e635 };
inline const juce::Colour cabinetAccent { 0xffe8eef5 };
inline const juce::Colour delayAccent { 0xff36c9b0 };
inline const juce::Colour reverbAccent { 0xffffd166 };
} // namespace Palette

// One accent per amp: PLOVER, EGRET, RAVEN, HERON, CAPTURE. Indices outside
// 0..4 take the nearest end.
juce::Colour ampAccentColour (int ampIndex);

// The colour with its alpha byte multiplied by factor, rounded to the nearest
// integer and kept within 0..255 (the framework's own version asserts on
// factors outside 0..1).
juce::Colour withScaledAlpha (juce::Colour, double factor);
