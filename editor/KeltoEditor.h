#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KeltoProcessor;

// The plug-in window: a fixed 1100 x 640 editor.
class KeltoEditor : public juce::AudioProcessorEditor
{
public:
    explicit KeltoEditor (KeltoProcessor&);
    ~KeltoEditor() override;

    void paint (juce::Graphics&) override;

private:
    KeltoProcessor& processor;
};
