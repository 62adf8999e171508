/*
 * Picks the window's texts that change with the selection: the built-in amps' names and taglines
 * by clamped index, Gain and Master tooltips that switch when the capture amp (index 4) is chosen,
 * and the cabinet caption from whether a user response is loaded and whether the custom cabinet
 * (index 4) is selected.
 */
#include "editor/EditorTexts.h"

#include <algorithm>
#include <array>

namespace EditorText
{
namespace
{
constexpr int captureAmp = 4;
constexpr int customResponseCab = 4;

struct BuiltInAmp
{
    const char* name;
    const char* tagline;
};

const std::array<BuiltInAmp, 4> builtInAmps { {
    { "PLOVER", "Tight, aggressive US high gain" },
    { "EGRET", "Loose, huge, scooped modern rectified" },
    { "RAVEN", "Hot-rodded British crunch to lead" },
    { "HERON", "Ultra-tight modern metal, clean lows" },
} };

const BuiltInAmp& builtInAmp (int amp)
{
    // Out-of-range indexes clamp to the nearest entry: amp 4, the capture amp, gets HERON's name
    // and tagline, and -1 gets PLOVER's.
    return builtInAmps[(size_t) std::clamp (amp, 0, (int) builtInAmps.size() - 1)];
}
} // namespace

juce::String ampName (int amp)
{
    return builtInAmp (amp).name;
}

juce::String ampTagline (int amp)
{
    return builtInAmp (amp).tagline;
}

juce::String gainTooltip (int amp)
{
    if (amp == captureAmp)
        return "Drive into the capture: 0 dB at 5, up to +24 dB at 10. Turn it up to push the captured amp harder.";
    return "Preamp gain. Past about 7.7 it adds a tight, boost-style push into the amp. Use the gate up there.";
}

juce::String masterTooltip (int amp)
{
    if (amp == captureAmp)
        return "The capture's level, +/- 12 dB";
    return "Power amp volume. Higher settings add power amp saturation and sag.";
}

juce::String cabinetCaption (bool hasUserResponse, const juce::String& userResponseName, int cab)
{
    const bool customChosen = cab == customResponseCab;
    // A loaded response is always named, with the prefix telling whether the custom cabinet plays
    // it; with none loaded, choosing custom says which built-in plays instead.
    if (hasUserResponse)
        return (customChosen ? "IR: " : "Loaded: ") + userResponseName;
    return customChosen ? "No IR loaded, using 4x12 Modern" : "Built-in cabinet";
}
} // namespace EditorText
