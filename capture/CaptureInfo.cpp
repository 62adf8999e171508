/*
 * Builds the one-line capture summary from a CaptureInfo: each non-empty field becomes one part,
 * the gear type is turned into a readable label, the rate is shown in kilohertz, and the parts are
 * joined with "  |  ".
 */
#include "capture/CaptureInfo.h"

#include <cmath>

namespace olnam
{
namespace
{
juce::String gearLabel (const juce::String& gearType)
{
    static const std::pair<const char*, const char*> labels[] = {
        { "amp", "Amp" },         { "amp_cab", "Amp + cab" }, { "amp_pedal", "Pedal + amp" },
        { "amp_pedal_cab", "Pedal + amp + cab" },             { "pedal", "Pedal" },
        { "pedal_amp", "Pedal + amp" },                       { "preamp", "Preamp" },
        { "studio", "Studio gear" },
    };
    // Compared in lower case, so "AMP_CAB" finds "Amp + cab"; a type not in the table is shown as
    // it stands.
    const auto key = gearType.toLowerCase();
    for (const auto& [type, label] : labels)
        if (key == type)
            return label;
    return gearType;
}

// 48 kHz, 44.1 kHz: whole kilohertz without decimals, any other rate with one.
juce::String rateText (double sampleRate)
{
    const double kHz = sampleRate / 1000.0;
    // Counts as whole within 1 Hz of a whole kilohertz: 44100 is 100 Hz from 44000, so it gets one
    // decimal.
    const bool whole = std::abs (sampleRate - 1000.0 * std::round (kHz)) < 1.0;
    return juce::String (kHz, whole ? 0 : 1) + " kHz";
}
} // namespace

juce::String describeCapture (const CaptureInfo& info)
{
    juce::StringArray parts;
    if (info.name.isNotEmpty() && info.name != info.displayName)
        parts.add ("\"" + info.name + "\"");
    if (info.gearType.isNotEmpty())
        parts.add (gearLabel (info.gearType));
    // The trim drops the joining space, so an empty make and model add no part.
    if (const auto gear = (info.gearMake + " " + info.gearModel).trim(); gear.isNotEmpty())
        parts.add (gear);
    if (info.modeledBy.isNotEmpty())
        parts.add ("by " + info.modeledBy);
    // The rate is always added, so the summary is never empty.
    parts.add (rateText (info.sampleRate));
    if (info.inputLevelDbu.has_value())
        parts.add ("calibrated at " + juce::String (*info.inputLevelDbu, 1) + " dBu");
    return parts.joinIntoString ("  |  ");
}
} // namespace olnam
