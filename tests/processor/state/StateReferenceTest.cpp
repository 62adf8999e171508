#include "../ProcessorTestSupport.h"
#include "processor/presets/FactoryPresets.h"
#include "processor/parameters/ParameterIds.h"
#include "support/SavedState.h"
#include "support/WavFixture.h"

#include <cstdlib>
#include <functional>

using namespace testsupport;

// The saved state held to recorded bytes: a fresh instance, every factory
// preset, and settings made by hand (knobs, switches, choices). A change that
// keeps the parameters and the state format (a refactoring) must leave every
// blob byte for byte as recorded; a project saved before it then reopens and
// saves again unchanged.
//
// The files in data/state-references are the blobs getStateInformation wrote.
// To record them anew after a change that is meant to alter the saved state,
// run this test with SUMIRA_WRITE_STATE_REFERENCES=1.
namespace
{
struct StateCase
{
    std::string name;
    std::function<void (KeltoProcessor&)> setUp;
};

std::vector<StateCase> stateCases()
{
    std::vector<StateCase> cases { { "fresh", [] (KeltoProcessor&) {} } };

    const auto& presets = factoryPresets();
    for (int index = 0; index < (int) presets.size(); ++index)
        cases.push_back ({ "preset-" + std::to_string (index),
                           [index] (KeltoProcessor& p) { p.applyFactoryPreset (index); } });

    // Values off their step grid, off the centre of skewed ranges, and at range ends.
    cases.push_back ({ "hand-set-knobs", [] (KeltoProcessor& p) {
                          for (const auto& [id, value] :
                               { std::pair { ParamID::gain, 7.37f }, std::pair { ParamID::treble, 0.0f },
                                 std::pair { ParamID::master, 10.0f }, std::pair { ParamID::inGain, -3.333f },
                                 std::pair { ParamID::outGain, 24.0f }, std::pair { ParamID::gateThresh, -47.25f },
                                 std::pair { ParamID::gateRelease, 151.0f }, std::pair { ParamID::boostLevel, -12.0f },
                                 std::pair { ParamID::micPos, 63.3f }, std::pair { ParamID::lowCut, 121.0f },
                                 std::pair { ParamID::highCut, 7777.0f }, std::pair { ParamID::delayTime, 1234.5f },
                                 std::pair { ParamID::delayFeedback, 99.9f }, std::pair { ParamID::reverbMix, 0.1f } })
                              setParameter (p, id, value);
                      } });
    cases.push_back ({ "hand-set-switches-and-choices", [] (KeltoProcessor& p) {
                          for (const auto& [id, value] :
                               { std::pair { ParamID::quality, 0.0f }, std::pair { ParamID::bypass, 1.0f },
                                 std::pair { ParamID::amp, 4.0f }, std::pair { ParamID::gateOn, 0.0f },
                                 std::pair { ParamID::boostOn, 1.0f }, std::pair { ParamID::cabOn, 0.0f },
                                 std::pair { ParamID::cab, 3.0f }, std::pair { ParamID::delayOn, 1.0f },
                                 std::pair { ParamID::delaySync, 1.0f }, std::pair { ParamID::delayDivision, 6.0f },
                                 std::pair { ParamID::delayPing, 1.0f }, std::pair { ParamID::reverbOn, 1.0f } })
                              setParameter (p, id, value);
                      } });
    // A host writing raw normalised values, as automation does: a switch set
    // between its two settings and a choice between two entries.
    cases.push_back ({ "host-raw-values", [] (KeltoProcessor& p) {
                          p.apvts.getParameter (ParamID::delayOn)->setValueNotifyingHost (0.505882f);
                          p.apvts.getParameter (ParamID::amp)->setValueNotifyingHost (0.6f);
                          p.apvts.getParameter (ParamID::depth)->setValueNotifyingHost (0.123456f);
                      } });
    // A preset, then a knob moved away from it: the preset is still named.
    cases.push_back ({ "preset-then-knob", [] (KeltoProcessor& p) {
                          p.applyFactoryPreset (3);
                          setParameter (p, ParamID::bass, 2.5f);
                      } });
    return cases;
}

juce::File referenceFile (const std::string& name)
{
    const char* data = std::getenv ("SUMIRA_TEST_DATA");
    return juce::File (data != nullptr ? data : "").getChildFile ("state-references").getChildFile (name + ".state");
}
} // namespace

TEST (StateReference, SavedStatesMatchTheRecordedBytes)
{
    const bool write = std::getenv ("SUMIRA_WRITE_STATE_REFERENCES") != nullptr;
    for (const auto& c : stateCases())
    {
        SCOPED_TRACE (c.name);
        KeltoProcessor p;
        c.setUp (p);
        const auto saved = savedState (p);
        const auto file = referenceFile (c.name);
        if (write)
        {
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.replaceWithData (saved.getData(), saved.getSize()));
            continue;
        }
        juce::MemoryBlock reference;
        ASSERT_TRUE (file.loadFileAsData (reference))
            << file.getFullPathName() << " is missing; SUMIRA_WRITE_STATE_REFERENCES=1 records it";
        EXPECT_TRUE (saved == reference) << "the saved state differs from " << file.getFullPathName();

        // Restored into a fresh instance, the recorded state saves the same bytes again.
        KeltoProcessor restored;
        restoreState (restored, reference);
        EXPECT_TRUE (savedState (restored) == reference);
    }
}

// The latency the host is told at prepare: the oversamplers' at each quality
// (the cabinet's convolution adds none, with a built-in or a user response,
// on or off), plus at 44.1 kHz the capture player's resampler to its 48 kHz
// model, which it reports even while no capture is held.
TEST (StateReference, ReportedLatencyPerQualityWithAndWithoutTheCabinet)
{
    TempFolder temp;
    const auto irFile = temp.writeWav ("Room.wav", { decayingNoise (2000) }, 44100.0);

    struct Case
    {
        int quality;
        double rate;
        int block;
        int expected;
    };
    for (const auto& c : { Case { 0, 48000.0, 512, 4 }, Case { 1, 48000.0, 512, 6 }, Case { 2, 48000.0, 512, 6 },
                           Case { 0, 44100.0, 64, 51 }, Case { 1, 44100.0, 64, 53 }, Case { 2, 44100.0, 64, 53 } })
        for (const int cabinet : { 0, 1, 2 }) // off, a built-in response, the user's response
        {
            SCOPED_TRACE ("quality " + std::to_string (c.quality) + " cabinet " + std::to_string (cabinet) + " rate "
                          + std::to_string ((int) c.rate));
            KeltoProcessor p;
            setParameter (p, ParamID::quality, (float) c.quality);
            setParameter (p, ParamID::cabOn, cabinet == 0 ? 0.0f : 1.0f);
            if (cabinet == 2)
            {
                ASSERT_TRUE (p.loadUserIR (irFile));
            }
            p.prepareToPlay (c.rate, c.block);
            EXPECT_EQ (p.getLatencySamples(), c.expected);
        }
}
