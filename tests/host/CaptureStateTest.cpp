#include "HostedBundle.h"
#include "support/CaptureDocuments.h"
#include "support/CraftedCaptureStates.h"

namespace
{
const char* const captureProperties[] = { "namPath", "namName", "namData", "namLoudness" };

// Everything around the capture out of the way, so its output is what a test hears.
void selectCaptureAlone (sumira::host::HostedPlugin& plugin)
{
    setParameters (plugin, { { "amp", "CAPTURE" }, { "gateOn", "off" }, { "boostOn", "off" }, { "delayOn", "off" },
                             { "reverbOn", "off" }, { "cabOn", "off" }, { "outGain", "0" } });
}

// Plays silence for a while, letting the capture's crossfade end and the message loop run.
void settle (sumira::host::HostedPlugin& plugin)
{
    juce::AudioBuffer<float> silence (2, 2048);
    for (int i = 0; i < 20; ++i)
    {
        silence.clear();
        plugin.processInPlace (silence);
        sumira::host::pumpMessages (5);
    }
}

juce::AudioBuffer<float> play (sumira::host::HostedPlugin& plugin)
{
    auto io = makeNoise (2, 24000, 0.3f, 4);
    plugin.processInPlace (io);
    return io;
}

double parameterValue (const juce::XmlElement& state, const juce::String& id)
{
    for (auto* param : state.getChildIterator())
        if (param->getStringAttribute ("id") == id)
            return param->getDoubleAttribute ("value");
    return -1.0;
}

void setParameterValue (juce::XmlElement& state, const juce::String& id, double value)
{
    for (auto* param : state.getChildIterator())
        if (param->getStringAttribute ("id") == id)
            param->setAttribute ("value", value);
}

struct ScratchFolder
{
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sumira-capture-state", "");
};
} // namespace

TEST (CaptureState, AProjectReopensItsCaptureWithoutTheFileAndSavesItUnchanged)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("Crunch.nam");
    auto document = sumira_test::waveNetCapture ({ 1, 2, 4, 8 }, 4, 2, 21);
    document["metadata"] = { { "name", "Crunch" }, { "gear_type", "amp" } };
    ASSERT_TRUE (file.replaceWithText (document.dump()));

    // Saved where the capture file exists...
    auto original = loadBundle();
    ASSERT_NE (original, nullptr);
    auto state = original->getPluginState();
    ASSERT_NE (state, nullptr);
    state->setAttribute ("namPath", file.getFullPathName());
    original->setPluginState (*state);
    selectCaptureAlone (*original);
    original->prepare (48000.0, 256);
    settle (*original);
    const auto heard = play (*original);
    const auto project = original->getState();
    const auto saved = original->getPluginState();
    ASSERT_NE (saved, nullptr);
    ASSERT_NE (saved->getStringAttribute ("namData"), "");
    EXPECT_EQ (saved->getStringAttribute ("namName"), "Crunch");

    // ...reopened where it does not.
    ASSERT_TRUE (file.deleteFile());
    auto reopened = loadBundle();
    ASSERT_NE (reopened, nullptr);
    reopened->setState (project);
    reopened->prepare (48000.0, 256);
    settle (*reopened);
    const auto heardAgain = play (*reopened);

    float largest = 0.0f;
    for (int i = 0; i < heard.getNumSamples(); ++i)
    {
        largest = std::max (largest, std::abs (heard.getSample (0, i)));
        ASSERT_NEAR (heardAgain.getSample (0, i), heard.getSample (0, i), 1.0e-5f) << i;
    }
    EXPECT_GT (largest, 1.0e-3f); // the capture is heard at all

    const auto savedAgain = reopened->getPluginState();
    ASSERT_NE (savedAgain, nullptr);
    for (const auto* property : captureProperties)
        EXPECT_EQ (savedAgain->getStringAttribute (property), saved->getStringAttribute (property)) << property;
}

TEST (CaptureState, CraftedCaptureStatesRestoreWithoutHarmAndKeepCabOn)
{
    ScratchFolder scratch;
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (48000.0, 256);
    const auto base = plugin->getPluginState();
    ASSERT_NE (base, nullptr);

    int index = 0;
    for (const auto& c : sumira_test::craftedCaptureStates (scratch.folder))
    {
        SCOPED_TRACE (c.what);
        // Cab On each way: the captures that play are amp-and-cabinet ones,
        // which a user load would switch off.
        const double cabOn = index++ % 2 == 0 ? 1.0 : 0.0;
        auto crafted = *base;
        setParameterValue (crafted, "cabOn", cabOn);
        const juce::var values[] = { c.path, c.name, c.data, c.loudness };
        for (int i = 0; i < 4; ++i)
        {
            crafted.removeAttribute (captureProperties[i]);
            if (! values[i].isVoid())
                crafted.setAttribute (captureProperties[i], values[i].toString());
        }

        plugin->setPluginState (crafted);
        settle (*plugin);
        auto block = makeNoise (2, 1024, 0.5f, 9);
        plugin->processInPlace (block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));

        const auto saved = plugin->getPluginState();
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (parameterValue (*saved, "cabOn"), cabOn);
        for (const auto* property : captureProperties)
        {
            if (! c.writtenBackAsGiven && juce::String (property) == "namLoudness")
                EXPECT_TRUE (std::isfinite (saved->getDoubleAttribute (property, std::nan ("")))) << "measured again";
            else
                EXPECT_EQ (saved->getStringAttribute (property, "(absent)"), crafted.getStringAttribute (property, "(absent)"))
                    << property;
        }
    }
}
