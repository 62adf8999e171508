/*
 * Defines one string object per parameter, each spelled exactly like its C++ name. That string is
 * the ID the host and saved states know the parameter by.
 */
#include "processor/parameters/ParameterIds.h"

namespace ParamID
{
// Defined in this order so they are created in it when the module loads.
const juce::String quality { "quality" };
// The object's name and its text must stay identical. Other code finds parameters by the object,
// while a saved state finds them by the text.
const juce::String inGain { "inGain" };
const juce::String outGain { "outGain" };
const juce::String bypass { "bypass" };
const juce::String amp { "amp" };
const juce::String gain { "gain" };
const juce::String bass { "bass" };
const juce::String mid { "mid" };
const juce::String treble { "treble" };
const juce::String presence { "presence" };
const juce::String depth { "depth" };
const juce::String master { "master" };
const juce::String gateOn { "gateOn" };
const juce::String gateThresh { "gateThresh" };
const juce::String gateRelease { "gateRelease" };
const juce::String boostOn { "boostOn" };
const juce::String boostDrive { "boostDrive" };
const juce::String boostTone { "boostTone" };
const juce::String boostLevel { "boostLevel" };
const juce::String cabOn { "cabOn" };
const juce::String cab { "cab" };
const juce::String micPos { "micPos" };
const juce::String lowCut { "lowCut" };
const juce::String highCut { "highCut" };
const juce::String delayOn { "delayOn" };
const juce::String delayTime { "delayTime" };
const juce::String delaySync { "delaySync" };
const juce::String delayDivision { "delayDivision" };
const juce::String delayFeedback { "delayFeedback" };
const juce::String delayTone { "delayTone" };
const juce::String delayMix { "delayMix" };
const juce::String delayPing { "delayPing" };
const juce::String reverbOn { "reverbOn" };
const juce::String reverbSize { "reverbSize" };
const juce::String reverbTone { "reverbTone" };
// The last ID; each one defined above is a separate object that lives for the whole run of the
// module.
const juce::String reverbMix { "reverbMix" };
} // namespace ParamID
