#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/state/StateBlob.h"
#include "processor/state/StateProperties.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A saved path can name a file here only when it is an absolute path on this
// system: a project from another computer may carry a Windows path.
bool isAbsoluteLocalPath (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path);
}

// The saved preset index, -1 when there is none or it is no int.
int savedPreset (const juce::ValueTree& state)
{
    if (! state.hasProperty (StateProperty::preset))
        return -1;
    const double index = StateBlob::readNumber (state.getProperty (StateProperty::preset));
    if (! std::isfinite (index) || index < (double) std::numeric_limits<int>::min() || index > (double) std::numeric_limits<int>::max())
        return -1;
    return (int) index;
}
} // namespace

void KeltoProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The host may call this from any thread: everything this instance adds
    // goes onto the copy, never into the live tree.
    auto state = apvts.copyState();

    // This instance's properties go after whatever the tree holds, always in
    // one order, so a restored state saves the same bytes again.
    state.removeProperty (StateProperty::preset, nullptr);
    state.removeProperty (StateProperty::irPath, nullptr);

    const int preset = currentPreset.load();
    if (presetChosen && preset >= 0)
        state.setProperty (StateProperty::preset, preset, nullptr);

    const auto irPath = cabinetLibrary.getUserIRPath();
    if (irPath.isNotEmpty())
        state.setProperty (StateProperty::irPath, irPath, nullptr);

    captureSlot.writeState (state);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destination);
}

void KeltoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A blob that is not this plug-in's state (another root, truncated, random
    // bytes) changes nothing at all.
    const auto xml = StateBlob::parse (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()))
        return;
    auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid())
        return;

    // The preset index and the response path live in this instance, not in the
    // live tree, so saving never writes into the tree the host's thread may be reading.
    const int preset = savedPreset (restored);
    const auto irPath = restored.getProperty (StateProperty::irPath).toString();
    restored.removeProperty (StateProperty::preset, nullptr);
    restored.removeProperty (StateProperty::irPath, nullptr);
    settleRestoredValues (restored);

    // Once handed over, the tree is the live one, which the parameter tree's
    // timer writes on the message thread under its own lock: everything read
    // here after the hand-over is read from a copy.
    const auto saved = restored.createCopy();
    apvts.replaceState (restored);
    reportRestoredValues (saved);
    currentPreset = preset;
    presetChosen = preset >= 0;

    captureSlot.restoreState (saved);

    // The user response comes back as a stored response only: restoring sets
    // no parameter, so cab and cabOn keep the values the project saved.
    std::optional<UserImpulseResponse> response;
    if (isAbsoluteLocalPath (irPath))
        response = readImpulseResponseFile (juce::File (irPath), formatManager);
    if (response)
        cabinetLibrary.installUserIR (std::move (*response), irPath);
    else
        cabinetLibrary.clearUserIR (irPath);

    rebuildCabinet();
}

void KeltoProcessor::settleRestoredValues (juce::ValueTree& state) const
{
    // Every saved value becomes a number here, read without overflow, so the
    // parameter tree never converts the saved text itself. A value that is not
    // a finite number would pass the parameter's range check and poison every
    // smoother and filter it reaches: it restores as the default. Any other
    // becomes the value its parameter takes from it, clamped to the range and
    // snapped to its steps (a switch to 0 or 1, a choice to an index). The
    // parameter tree keeps a saved value as it came while it equals what the
    // parameter held already, so a switch saved as 2 would otherwise be saved
    // as 2 by this instance and as 1 by the next.
    for (auto child : state)
    {
        const auto saved = child.getProperty ("value");
        if (saved.isVoid())
            continue;
        const double value = StateBlob::readNumber (saved);
        const auto* parameter = apvts.getParameter (child.getProperty ("id").toString());
        if (parameter != nullptr)
        {
            const auto& range = parameter->getNormalisableRange();
            const float normalised = std::isfinite (value)
                                         ? parameter->convertTo0to1 ((float) std::clamp (value, (double) range.start, (double) range.end))
                                         : parameter->getDefaultValue();
            child.setProperty ("value", parameter->convertFrom0to1 (normalised), nullptr);
        }
        else if (std::isfinite (value))
        {
            child.setProperty ("value", value, nullptr);
        }
        else
        {
            child.removeProperty ("value", nullptr);
        }
    }
}

void KeltoProcessor::reportRestoredValues (const juce::ValueTree& state)
{
    // The parameter tree skips a parameter whose stored value equals the one
    // it last heard of, which need not be the value the parameter reports (a
    // host may have set it without the tree hearing): every parameter takes
    // its value from the state here, so a restore always reads back as saved.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto saved = state.getChildWithProperty ("id", ranged->getParameterID()).getProperty ("value");
        const float target = saved.isVoid() ? ranged->getDefaultValue()
                                            : ranged->convertTo0to1 ((float) StateBlob::readNumber (saved));
        if (ranged->getValue() != target)
            ranged->setValueNotifyingHost (target);
    }
}
