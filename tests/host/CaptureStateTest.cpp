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

// The two orders hosts restore a project in: before playback is prepared
// (the state arrives first) or after it (Ardour prepares first). A capture
// built while the state is restored is built for the rate the plug-in has then.
enum class Order
{
    restoreThenPrepare,
    prepareThenRestore
};

const char* nameOf (Order order)
{
    return order == Order::restoreThenPrepare ? "restore, then prepare" : "prepare, then restore";
}

// Opens a project in a plug-in in the given order, at the given rate, and lets
// a capture it holds settle.
void openProject (sumira::host::HostedPlugin& plugin, const juce::XmlElement& state, Order order, double rate)
{
    if (order == Order::prepareThenRestore)
        plugin.prepare (rate, 256);
    plugin.setPluginState (state);
    if (order == Order::restoreThenPrepare)
        plugin.prepare (rate, 256);
    settle (plugin);
    plugin.settleLatency();
}

double levelDb (const juce::AudioBuffer<float>& buffer)
{
    return juce::Decibels::gainToDecibels ((double) buffer.getRMSLevel (0, 0, buffer.getNumSamples()), -200.0);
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

    // ...reopened where it does not, by hosts of either kind.
    ASSERT_TRUE (file.deleteFile());
    for (const auto order : { Order::restoreThenPrepare, Order::prepareThenRestore })
    {
        SCOPED_TRACE (nameOf (order));
        auto reopened = loadBundle();
        ASSERT_NE (reopened, nullptr);
        if (order == Order::prepareThenRestore)
            reopened->prepare (48000.0, 256);
        reopened->setState (project);
        if (order == Order::restoreThenPrepare)
            reopened->prepare (48000.0, 256);
        settle (*reopened);
        reopened->settleLatency();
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
}

// A capture whose state holds no loudness is measured while the state is
// restored, at its own rate whatever the host's: a capture that follows the
// host's rate measured at the host's rate played 2 dB quieter in a host that
// prepares first at 44.1 kHz than in one that restores first.
TEST (CaptureState, ACaptureMeasuredOnRestorePlaysAtOneLevelInEitherOrder)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("Bright.nam");
    // A 44.1 kHz response that follows the host's rate, bright enough that
    // its level moves with the rate.
    const auto text = sumira_test::linearCapture ({ 0.9f, -0.7f, 0.45f, -0.3f, 0.2f, -0.1f }, 44100.0).dump();
    ASSERT_TRUE (file.replaceWithText (text));

    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    const auto base = plugin->getPluginState();
    ASSERT_NE (base, nullptr);
    struct Project
    {
        const char* what;
        juce::String path, data;
    };
    const Project projects[] = {
        { "the file's path alone", file.getFullPathName(), {} },
        { "the capture without its loudness", file.getFullPathName(), sumira_test::encodedCapture (text) },
    };

    for (const auto& project : projects)
    {
        SCOPED_TRACE (project.what);
        auto state = *base;
        for (const auto* property : captureProperties)
            state.removeAttribute (property);
        state.setAttribute ("namPath", project.path);
        if (project.data.isNotEmpty())
            state.setAttribute ("namData", project.data);

        juce::String loudness;
        for (const double rate : { 44100.0, 48000.0 })
        {
            double level[2] {};
            for (const auto order : { Order::restoreThenPrepare, Order::prepareThenRestore })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, " + nameOf (order));
                auto host = loadBundle();
                ASSERT_NE (host, nullptr);
                openProject (*host, state, order, rate);
                selectCaptureAlone (*host);
                settle (*host);
                level[(int) order] = levelDb (play (*host));

                const auto saved = host->getPluginState();
                ASSERT_NE (saved, nullptr);
                ASSERT_NE (saved->getStringAttribute ("namData"), "") << "the capture plays";
                if (loudness.isEmpty())
                    loudness = saved->getStringAttribute ("namLoudness");
                EXPECT_EQ (saved->getStringAttribute ("namLoudness"), loudness) << "measured in one condition";
            }
            EXPECT_NEAR (level[0], level[1], 0.01) << rate << " Hz";
            EXPECT_GT (level[0], -40.0) << "the capture is heard";
        }
    }
}

// A project opened after another is heard, reported and saved as it is when
// opened alone: nothing of the capture of the project before survives, also
// when this project's own capture cannot be read here.
TEST (CaptureState, AProjectOpenedAfterAnotherIsHeardAndSavedAsWhenOpenedAlone)
{
    ScratchFolder scratch;
    const auto chain = scratch.folder.getChildFile ("Chain44k.nam");
    const auto identity = sumira_test::linearCapture ({ 1.0f }, std::nullopt);
    ASSERT_TRUE (chain.replaceWithText (sumira_test::sequentialCapture (identity, 44100.0).dump()));

    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    selectCaptureAlone (*plugin);
    const auto base = plugin->getPluginState();
    ASSERT_NE (base, nullptr);
    const auto project = [&base] (juce::var path, juce::var name, juce::var data, juce::var loudness) {
        auto state = *base;
        const juce::var values[] = { path, name, data, loudness };
        for (int i = 0; i < 4; ++i)
        {
            state.removeAttribute (captureProperties[i]);
            if (! values[i].isVoid())
                state.setAttribute (captureProperties[i], values[i].toString());
        }
        return state;
    };
    // A capture of an architecture this build does not know.
    const auto unknown = sumira_test::captureDocument ("Banana", nlohmann::json::object(), {}).dump();
    const auto unreadable = project ("C:\\Captures\\Future.nam", "Future", sumira_test::encodedCapture (unknown), -17.0);
    const struct
    {
        const char* what;
        juce::XmlElement first;
        int firstLatency; // 6: the oversamplers'; 57 with the 44.1 kHz capture's resampler
    } before[] = {
        { "a 44.1 kHz capture", project (chain.getFullPathName(), {}, {}, {}), 57 },
        { "a missing file", project (scratch.folder.getChildFile ("Gone.nam").getFullPathName(), "Gone", {}, {}), 6 },
    };

    for (const auto order : { Order::restoreThenPrepare, Order::prepareThenRestore })
    {
        auto alone = loadBundle();
        ASSERT_NE (alone, nullptr);
        openProject (*alone, unreadable, order, 48000.0);
        const auto heardAlone = play (*alone);
        const auto savedAlone = alone->getPluginState();
        ASSERT_NE (savedAlone, nullptr);
        EXPECT_EQ (alone->getLatency(), 6) << "no capture plays";

        for (const auto& b : before)
        {
            SCOPED_TRACE (juce::String (nameOf (order)) + ", after " + b.what);
            auto host = loadBundle();
            ASSERT_NE (host, nullptr);
            openProject (*host, b.first, order, 48000.0);
            ASSERT_EQ (host->getLatency(), b.firstLatency);
            play (*host);

            // The second project: its own latency, and its own sound once the
            // change has faded. A plug-in that prepared first hears the
            // settings glide from where the last project left them, and the
            // filters that follow a glide are redesigned only once it has moved
            // far enough: the two agree to far below the signal, not exactly.
            openProject (*host, unreadable, order, 48000.0);
            EXPECT_EQ (host->getLatency(), alone->getLatency());
            const auto heard = play (*host);
            double signal = 0.0, difference = 0.0;
            for (int i = heard.getNumSamples() / 2; i < heard.getNumSamples(); ++i)
            {
                signal += juce::square ((double) heardAlone.getSample (0, i));
                difference += juce::square ((double) heard.getSample (0, i) - heardAlone.getSample (0, i));
            }
            EXPECT_GT (signal, 1.0e-3) << "something is heard";
            EXPECT_LT (10.0 * std::log10 ((difference + 1.0e-30) / signal), -60.0) << "dB from the sound alone";

            // Its own capture properties saved, as it came.
            const auto saved = host->getPluginState();
            ASSERT_NE (saved, nullptr);
            for (const auto* property : captureProperties)
            {
                const auto value = saved->getStringAttribute (property, "(absent)");
                EXPECT_EQ (value, unreadable.getStringAttribute (property, "(absent)")) << property;
                EXPECT_EQ (value, savedAlone->getStringAttribute (property, "(absent)")) << property;
            }
        }
    }
}

namespace
{
// Every crafted capture state restored into one instance in turn, opened in the given order.
void restoreCraftedCaptureStates (Order order)
{
    ScratchFolder scratch;
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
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

        openProject (*plugin, crafted, order, 48000.0);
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
} // namespace

TEST (CaptureState, CraftedCaptureStatesRestoreWithoutHarmAndKeepCabOn)
{
    for (const auto order : { Order::restoreThenPrepare, Order::prepareThenRestore })
    {
        SCOPED_TRACE (nameOf (order));
        restoreCraftedCaptureStates (order);
    }
}
