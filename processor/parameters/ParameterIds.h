#pragma once

#include <juce_core/juce_core.h>

// The 36 parameter IDs. The layout, the chain, the presets and the editor all
// name parameters through these objects, never through string literals.
namespace ParamID
{
extern const juce::String quality, inGain, outGain, bypass, amp, gain, bass, mid, treble, presence, depth,
    master, gateOn, gateThresh, gateRelease, boostOn, boostDrive, boostTone, boostLevel, cabOn, cab, micPos,
    lowCut, highCut, delayOn, delayTime, delaySync, delayDivision, delayFeedback, delayTone, delayMix,
    delayPing, reverbOn, reverbSize, reverbTone, reverbMix;
} // namespace ParamID
