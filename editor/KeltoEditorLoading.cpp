// Loading things from disk: the cabinet's impulse-response chooser.

#include "editor/KeltoEditor.h"
#include "processor/KeltoProcessor.h"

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
