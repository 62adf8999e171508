/*
 * Resolves each parameter ID to the raw-value atomic that the value tree state keeps for it, once,
 * when built. This needs the state to hold every parameter already. The pointers are then read
 * without any further lookup.
 */
#include "processor/parameters/ParameterAtomics.h"

#include "processor/parameters/ParameterIds.h"

namespace
{
// getRawParameterValue gives nullptr for an ID the state does not know. The assertion reports that
// only in debug builds; otherwise the null pointer is returned as it is.
std::atomic<float>* lookUp (juce::AudioProcessorValueTreeState& apvts, const juce::String& id)
{
    auto* value = apvts.getRawParameterValue (id);
    jassert (value != nullptr);
    return value;
}
} // namespace

// Members are initialised in the order they are declared, whatever the order of this list. Each
// pointer needs its matching ID, and a mismatched pair would read another parameter's value with
// no error.
ParameterAtomics::ParameterAtomics (juce::AudioProcessorValueTreeState& s)
    : quality (lookUp (s, ParamID::quality)), inGain (lookUp (s, ParamID::inGain)),
      outGain (lookUp (s, ParamID::outGain)), bypass (lookUp (s, ParamID::bypass)), amp (lookUp (s, ParamID::amp)),
      gain (lookUp (s, ParamID::gain)), bass (lookUp (s, ParamID::bass)), mid (lookUp (s, ParamID::mid)),
      treble (lookUp (s, ParamID::treble)), presence (lookUp (s, ParamID::presence)),
      depth (lookUp (s, ParamID::depth)), master (lookUp (s, ParamID::master)),
      gateOn (lookUp (s, ParamID::gateOn)), gateThresh (lookUp (s, ParamID::gateThresh)),
      gateRelease (lookUp (s, ParamID::gateRelease)), boostOn (lookUp (s, ParamID::boostOn)),
      boostDrive (lookUp (s, ParamID::boostDrive)), boostTone (lookUp (s, ParamID::boostTone)),
      boostLevel (lookUp (s, ParamID::boostLevel)), cabOn (lookUp (s, ParamID::cabOn)), cab (lookUp (s, ParamID::cab)),
      micPos (lookUp (s, ParamID::micPos)), lowCut (lookUp (s, ParamID::lowCut)),
      highCut (lookUp (s, ParamID::highCut)), delayOn (lookUp (s, ParamID::delayOn)),
      delayTime (lookUp (s, ParamID::delayTime)), delaySync (lookUp (s, ParamID::delaySync)),
      delayDivision (lookUp (s, ParamID::delayDivision)), delayFeedback (lookUp (s, ParamID::delayFeedback)),
      delayTone (lookUp (s, ParamID::delayTone)), delayMix (lookUp (s, ParamID::delayMix)),
      delayPing (lookUp (s, ParamID::delayPing)), reverbOn (lookUp (s, ParamID::reverbOn)),
      reverbSize (lookUp (s, ParamID::reverbSize)), reverbTone (lookUp (s, ParamID::reverbTone)),
      reverbMix (lookUp (s, ParamID::reverbMix))
{
}
