#include "editor/KeltoEditor.h"

#include "processor/KeltoProcessor.h"

KeltoEditor::KeltoEditor (KeltoProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (1100, 640);
}

KeltoEditor::~KeltoEditor()
{
    // A closed window never leaves the output muted by its tuner.
    processor.tunerOpen = false;
}

void KeltoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171a));
}
