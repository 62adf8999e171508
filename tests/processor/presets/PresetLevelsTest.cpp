#include "DemoPhrase.h"
#include "../ProcessorTestSupport.h"
#include "processor/presets/FactoryPresets.h"

#include <cstdio>
#include <cstdlib>

using namespace testsupport;

// Every factory preset plays the demo phrase (a DI guitar at -12 dBFS peak)
// with finite output below full scale. SUMIRA_PRINT_PRESET_LEVELS=1 prints
// each preset's output RMS and peak.
TEST (PresetLevels, EveryPresetPlaysTheDemoPhraseBelowFullScale)
{
    constexpr double fs = 48000.0;
    constexpr int block = 512;
    const auto phrase = sumira::host::makeDemoPhrase (fs);
    const bool print = std::getenv ("SUMIRA_PRINT_PRESET_LEVELS") != nullptr;

    const auto& presets = factoryPresets();
    for (int index = 0; index < (int) presets.size(); ++index)
    {
        SCOPED_TRACE (presets[(size_t) index].name);
        auto p = makeProcessor (Layout::monoToStereo);
        p->applyFactoryPreset (index);
        p->prepareToPlay (fs, block);

        // A second of silence first, so the cabinet's response is in place.
        juce::AudioBuffer<float> io (2, (int) fs + phrase.getNumSamples());
        io.clear();
        io.copyFrom (0, (int) fs, phrase, 0, 0, phrase.getNumSamples());
        render (*p, io, block);

        ASSERT_TRUE (allFinite (io));
        const int start = (int) fs, length = phrase.getNumSamples();
        const float peak = std::max (io.getMagnitude (0, start, length), io.getMagnitude (1, start, length));
        const float rms = std::max (io.getRMSLevel (0, start, length), io.getRMSLevel (1, start, length));
        EXPECT_LT (peak, 1.0f);
        EXPECT_GT (rms, 1.0e-4f) << "the preset plays";
        if (print)
            std::printf ("%2d  %-24s  rms %6.1f dBFS  peak %6.1f dBFS\n", index,
                         presets[(size_t) index].name.toRawUTF8(), juce::Decibels::gainToDecibels (rms, -200.0f),
                         juce::Decibels::gainToDecibels (peak, -200.0f));
    }
}
