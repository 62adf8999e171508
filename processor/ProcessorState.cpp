#include "processor/KeltoProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/StateProperties.h"

#include <cmath>

namespace
{
// A saved path can name a file here only when it is an absolute path on this
// system: a project from another computer may carry a Windows path.
bool isAbsoluteLocalPath (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path);
}
} // namespace

void KeltoProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The host may call this from any thread: everything this instance adds
    // goes onto the copy, never into the live tree.
    auto state = apvts.copyState();

    const int preset = currentPreset.load();
    if (preset >= 0)
        state.setProperty (StateProperty::preset, preset, nullptr);
    else
        state.removeProperty (StateProperty::preset, nullptr);

    const auto irPath = cabinetLibrary.getUserIRPath();
    if (irPath.isNotEmpty())
        state.setProperty (StateProperty::irPath, irPath, nullptr);
    else
        state.removeProperty (StateProperty::irPath, nullptr);

    captureSlot.writeState (state);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destination);
}

void KeltoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A blob that is not this plug-in's state (another root, truncated, random
    // bytes) changes nothing at all.
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()))
        return;
    auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid())
        return;

    // The preset index and the response path live in this instance, not in the
    // live tree, so saving never writes into the tree the host's thread may be reading.
    const int preset = restored.hasProperty (StateProperty::preset) ? (int) restored.getProperty (StateProperty::preset) : -1;
    const auto irPath = restored.getProperty (StateProperty::irPath).toString();
    restored.removeProperty (StateProperty::preset, nullptr);
    restored.removeProperty (StateProperty::irPath, nullptr);
    replaceNonFiniteValuesByDefaults (restored);

    apvts.replaceState (restored);
    currentPreset = preset;

    captureSlot.restoreState (restored);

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

void KeltoProcessor::replaceNonFiniteValuesByDefaults (juce::ValueTree& state) const
{
    // A value that is not a number would pass the parameter's range check and
    // poison every smoother and filter it reaches: it restores as the default.
    for (auto child : state)
    {
        const auto value = child.getProperty ("value");
        if (value.isVoid() || std::isfinite ((double) value))
            continue;
        if (auto* parameter = apvts.getParameter (child.getProperty ("id").toString()))
            child.setProperty ("value", parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        else
            child.removeProperty ("value", nullptr);
    }
}
