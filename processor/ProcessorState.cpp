#include "processor/KeltoProcessor.h"
#include "processor/ParameterIds.h"
#include "processor/StateProperties.h"

#include <filesystem>

namespace
{
// A saved path names a response this computer can read only when it is an
// absolute path here (a project from another system may carry a Windows path)
// and names a regular file.
bool isReadableLocalFile (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;
    std::error_code error;
    return std::filesystem::is_regular_file (std::filesystem::path (path.toStdString()), error);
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
    const auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid())
        return;

    apvts.replaceState (restored);
    const auto state = apvts.copyState();

    currentPreset = state.hasProperty (StateProperty::preset) ? (int) state.getProperty (StateProperty::preset) : -1;

    captureSlot.restoreState (state);

    // The user response comes back as a stored response only: restoring sets
    // no parameter, so cab and cabOn keep the values the project saved.
    const auto irPath = state.getProperty (StateProperty::irPath).toString();
    std::optional<UserImpulseResponse> response;
    if (isReadableLocalFile (irPath))
        response = readImpulseResponseFile (juce::File (irPath), formatManager);
    if (response)
        cabinetLibrary.installUserIR (std::move (*response), irPath);
    else
        cabinetLibrary.clearUserIR (irPath);

    rebuildCabinet();
}
