// Loading things from disk: captures (the chooser and dropped files) and the
// cabinet's impulse-response chooser.

#include "capture/SettingsStore.h"
#include "editor/KeltoEditor.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

namespace
{
constexpr int captureAmp = 4;

bool isCaptureFileName (const juce::String& path)
{
    return path.endsWithIgnoreCase (".nam");
}
} // namespace

void KeltoEditor::chooseCapture()
{
    chooser = std::make_unique<juce::FileChooser> ("Load a capture", settings.chooserFolder(), "*.nam", true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& chosen) { captureChosen (chosen.getResult()); });
}

void KeltoEditor::captureChosen (const juce::File& file)
{
    // A cancelled chooser gives an empty result.
    if (file.getFullPathName().isNotEmpty() && file.existsAsFile())
        loadCapture (file);
}

void KeltoEditor::loadCapture (const juce::File& file)
{
    // The load runs on the loader thread; the timer shows its result or error.
    processor.getCaptureSlot().requestLoad (file.getFullPathName());

    // CAPTURE at once: the processor crossfades to the capture path while the
    // capture is still loading.
    if (auto* amp = processor.apvts.getParameter (ParamID::amp))
    {
        amp->beginChangeGesture();
        amp->setValueNotifyingHost (amp->convertTo0to1 ((float) captureAmp));
        amp->endChangeGesture();
    }

    followAmp(); // so the repaint already shows CAPTURE and "Loading..."
    repaint();
}

//==============================================================================
bool KeltoEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Impulse responses are loaded through their chooser only.
    for (const auto& path : files)
        if (isCaptureFileName (path))
            return true;
    return false;
}

void KeltoEditor::fileDragEnter (const juce::StringArray&, int, int)
{
    dragHover = true;
    repaint();
}

void KeltoEditor::fileDragExit (const juce::StringArray&)
{
    dragHover = false;
    repaint();
}

void KeltoEditor::filesDropped (const juce::StringArray& files, int, int)
{
    dragHover = false;
    // The path goes to the loader as it is: a missing file becomes its error text.
    for (const auto& path : files)
        if (isCaptureFileName (path))
        {
            loadCapture (juce::File::createFileWithoutCheckingPath (path));
            break;
        }
    repaint();
}

//==============================================================================
void KeltoEditor::chooseIR()
{
    chooser = std::make_unique<juce::FileChooser> (
        "Load a cabinet impulse response",
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), "*.wav;*.aif;*.aiff", true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& chosen) { userResponseChosen (chosen.getResult()); });
}

void KeltoEditor::userResponseChosen (const juce::File& file)
{
    // A cancelled chooser gives an empty result.
    if (! file.existsAsFile())
        return;
    // On success the timer shows the new caption and curve.
    if (! processor.loadUserIR (file))
        alert ("Couldn't read that file as an impulse response.");
}
