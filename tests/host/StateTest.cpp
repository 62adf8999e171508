#include "HostedBundle.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <random>

using sumira::host::HostedPlugin;

namespace
{
// Moves every parameter away from its default, towards the other end of its
// range, and lets the changes reach the plug-in.
void setAwayFromDefaults (HostedPlugin& plugin)
{
    for (const auto& p : plugin.getParameters())
    {
        const bool low = p.defaultValue < 0.5f;
        const bool isSwitch = p.parameter->getNumSteps() == 2;
        p.parameter->setValueNotifyingHost (isSwitch ? (low ? 1.0f : 0.0f) : (low ? 0.8f : 0.2f));
    }
    plugin.prepare (48000.0, 256);
    // The host caches what it set; reloading the plug-in's own state brings
    // in the values as the plug-in holds them (snapped to steps and choices).
    plugin.setState (plugin.getState());
    sumira::host::pumpMessages (10);
}

std::vector<juce::String> texts (HostedPlugin& plugin)
{
    std::vector<juce::String> result;
    for (const auto& p : plugin.getParameters())
        result.push_back (p.parameter->getCurrentValueAsText());
    return result;
}

// The host's state blob with the plug-in's own part replaced.
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    EXPECT_NE (xml, nullptr);
    if (xml == nullptr)
        return {};
    if (auto* child = xml->getChildByName ("IComponent"))
        xml->removeChildElement (child, true);
    xml->createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;
    if (xml != nullptr)
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}
} // namespace

class PluginState : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        source = loadBundle();
        target = loadBundle();
    }
    static void TearDownTestSuite()
    {
        source.reset();
        target.reset();
    }
    void SetUp() override
    {
        ASSERT_NE (source, nullptr);
        ASSERT_NE (target, nullptr);
    }

    inline static std::unique_ptr<HostedPlugin> source, target;
};

TEST_F (PluginState, EveryParameterRestoresInAnotherInstance)
{
    setAwayFromDefaults (*source);
    const auto state = source->getState();
    const auto expectedValues = source->getParameterValues();
    const auto expectedTexts = texts (*source);

    // The values really left their defaults, or the test proves nothing.
    for (size_t i = 0; i < expectedValues.size(); ++i)
        ASSERT_NE (expectedTexts[i], source->getParameters()[i].defaultText) << source->getParameters()[i].id;

    target->setState (state);
    sumira::host::pumpMessages (20);
    const auto restoredValues = target->getParameterValues();
    const auto restoredTexts = texts (*target);
    ASSERT_EQ (restoredValues.size(), expectedValues.size());
    for (size_t i = 0; i < expectedValues.size(); ++i)
    {
        SCOPED_TRACE (target->getParameters()[i].id);
        EXPECT_NEAR (restoredValues[i], expectedValues[i], 1.0e-4);
        EXPECT_EQ (restoredTexts[i], expectedTexts[i]);
    }
}

TEST_F (PluginState, DamagedStateChangesNothingAndTheInstanceStillPlays)
{
    // The instance under test starts away from the defaults; the damaged
    // blobs are cut from a state holding the defaults, so any part of them
    // that got through would show.
    setAwayFromDefaults (*target);
    const auto valuesBefore = target->getParameterValues();

    for (const auto& p : source->getParameters())
        p.parameter->setValueNotifyingHost (p.defaultValue);
    source->prepare (48000.0, 256);
    const auto good = source->getState();
    const auto own = componentState (good);
    ASSERT_GT (own.getSize(), 16u);

    std::mt19937 generator (5);
    const auto randomBytes = [&generator] (size_t size) {
        juce::MemoryBlock block (size);
        for (size_t i = 0; i < size; ++i)
            block[i] = (char) (generator() & 0xff);
        return block;
    };
    const auto truncated = [&own] (size_t size) { return juce::MemoryBlock (own.getData(), size); };

    // The wrapper appends data of its own after the plug-in's; cut inside the plug-in's part.
    const std::string bytes (static_cast<const char*> (own.getData()), own.getSize());
    const size_t closingTag = bytes.find ("</KELTO>");
    ASSERT_NE (closingTag, std::string::npos);

    struct Case
    {
        const char* what;
        juce::MemoryBlock state;
    };
    std::vector<Case> cases = {
        { "random host blob", randomBytes (3000) },
        { "empty host blob", juce::MemoryBlock() },
        { "host blob cut short", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "random plug-in state", withComponentState (good, randomBytes (own.getSize())) },
        { "empty plug-in state", withComponentState (good, juce::MemoryBlock()) },
        { "plug-in state cut in half", withComponentState (good, truncated (own.getSize() / 2)) },
        { "plug-in state cut before its closing tag", withComponentState (good, truncated (closingTag)) },
        { "plug-in state of its header only", withComponentState (good, truncated (8)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        target->setState (c.state);
        sumira::host::pumpMessages (10);
        const auto valuesAfter = target->getParameterValues();
        for (size_t i = 0; i < valuesBefore.size(); ++i)
            EXPECT_FLOAT_EQ (valuesAfter[i], valuesBefore[i]) << target->getParameters()[i].id;

        auto block = makeNoise (2, 1024, 0.5f, 9);
        target->processInPlace (block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));
    }

    // The intact blob does change them: the cases above were real changes refused.
    target->setState (good);
    sumira::host::pumpMessages (10);
    const auto restored = target->getParameterValues();
    for (size_t i = 0; i < restored.size(); ++i)
        EXPECT_NEAR (restored[i], source->getParameters()[i].defaultValue, 1.0e-4) << target->getParameters()[i].id;
}

namespace
{
// The plug-in's own part of a host state, as XML.
std::unique_ptr<juce::XmlElement> componentXml (const juce::MemoryBlock& hostState)
{
    const auto component = componentState (hostState);
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

juce::MemoryBlock withComponentXml (const juce::MemoryBlock& hostState, const juce::XmlElement& xml)
{
    juce::MemoryBlock component;
    juce::AudioProcessor::copyXmlToBinary (xml, component);
    return withComponentState (hostState, component);
}

void setParameterValue (juce::XmlElement& state, const juce::String& id, double value)
{
    for (auto* param : state.getChildIterator())
        if (param->getStringAttribute ("id") == id)
            param->setAttribute ("value", value);
}

double parameterValue (const juce::XmlElement& state, const juce::String& id)
{
    for (auto* param : state.getChildIterator())
        if (param->getStringAttribute ("id") == id)
            return param->getDoubleAttribute ("value");
    return -1.0;
}

// Where the output of a unit impulse peaks, with everything but the cabinet out of the way.
int impulsePeak (HostedPlugin& plugin)
{
    setParameters (plugin, { { "gateOn", "off" }, { "amp", "CAPTURE" }, { "outGain", "10" } });
    plugin.prepare (48000.0, 256);
    juce::AudioBuffer<float> silence (2, 2048);
    for (int i = 0; i < 40; ++i)
    {
        silence.clear();
        plugin.processInPlace (silence);
        sumira::host::pumpMessages (5);
    }
    juce::AudioBuffer<float> io (2, 4096);
    io.clear();
    io.setSample (0, 0, 1.0f);
    io.setSample (1, 0, 1.0f);
    plugin.processInPlace (io);
    const float* out = io.getReadPointer (0);
    return (int) (std::max_element (out, out + io.getNumSamples(), [] (float a, float b) { return std::abs (a) < std::abs (b); })
                  - out);
}
} // namespace

TEST_F (PluginState, PresetAndUserResponseTravelWithTheProject)
{
    // A user response that is a pure delay of 300 samples: when it plays, an
    // impulse comes out 300 samples later than through a built-in cabinet.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sumira-state", "", false);
    ASSERT_TRUE (folder.createDirectory());
    const auto irFile = folder.getChildFile ("Delay Line.wav");
    {
        juce::AudioBuffer<float> ir (1, 1024);
        ir.clear();
        ir.setSample (0, 300, 0.5f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (irFile), 48000.0, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples()));
    }

    for (const auto& p : source->getParameters())
        p.parameter->setValueNotifyingHost (p.defaultValue);
    source->prepare (48000.0, 256);
    const auto base = source->getState();
    auto xml = componentXml (base);
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (xml->hasTagName ("KELTO"));

    struct Case
    {
        const char* what;
        juce::String irPath;
        int cab;
        int cabOn;
        bool responsePlays;
    };
    const Case cases[] = {
        { "response chosen", irFile.getFullPathName(), 4, 1, true },
        { "response held, built-in cabinet chosen", irFile.getFullPathName(), 1, 0, false },
        { "missing file", folder.getChildFile ("Gone.wav").getFullPathName(), 4, 1, false },
        { "Windows path", "C:\\IRs\\Delay Line.wav", 4, 1, false },
    };
    const int builtInPeak = impulsePeak (*source);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto crafted = *xml;
        crafted.setAttribute ("preset", 5);
        crafted.setAttribute ("irPath", c.irPath);
        setParameterValue (crafted, "cab", c.cab);
        setParameterValue (crafted, "cabOn", c.cabOn);

        target->setState (withComponentXml (base, crafted));
        sumira::host::pumpMessages (20);

        // The project reopens as saved: the preset index, the path, and the
        // cabinet switches exactly as stored, whatever became of the file.
        const auto saved = componentXml (target->getState());
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getIntAttribute ("preset", -1), 5);
        EXPECT_EQ (saved->getStringAttribute ("irPath"), c.irPath);
        EXPECT_EQ (parameterValue (*saved, "cab"), c.cab);
        EXPECT_EQ (parameterValue (*saved, "cabOn"), c.cabOn);

        if (c.cabOn == 1)
        {
            const int peak = impulsePeak (*target);
            if (c.responsePlays)
                EXPECT_NEAR (peak, builtInPeak + 300, 3);
            else
                EXPECT_LT (peak, builtInPeak + 100) << "Custom IR without its response plays 4x12 Modern";
        }
    }
    folder.deleteRecursively();
}

//==============================================================================
namespace
{
// A host or an automation lane may send a switch or a choice any value in
// [0, 1]; the plug-in plays the nearest setting (a switch is on from one half
// up). These are the values a host must read back.
bool isSwitchOrChoice (const sumira::host::ParameterInfo& p)
{
    return p.parameter->isDiscrete() && p.parameter->getNumSteps() <= 10;
}

float settingOf (const sumira::host::ParameterInfo& p, float raw)
{
    const int steps = p.parameter->getNumSteps();
    if (steps == 2)
        return raw >= 0.5f ? 1.0f : 0.0f;
    return (float) juce::roundToInt (raw * (float) (steps - 1)) / (float) (steps - 1);
}

// Sends every switch and choice a random raw value, lets it reach the
// plug-in, and returns the setting each must read back (other parameters: -1).
std::vector<float> sendRawValues (HostedPlugin& plugin, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::vector<float> settings;
    for (const auto& p : plugin.getParameters())
    {
        if (! isSwitchOrChoice (p))
        {
            settings.push_back (-1.0f);
            continue;
        }
        const float raw = unit (random);
        p.parameter->setValue (raw);
        settings.push_back (settingOf (p, raw));
    }
    juce::AudioBuffer<float> silence (2, plugin.getBlockSize());
    silence.clear();
    plugin.processInPlace (silence);
    sumira::host::pumpMessages (20);
    return settings;
}

void expectSettings (HostedPlugin& plugin, const std::vector<float>& settings)
{
    const auto values = plugin.getParameterValues();
    ASSERT_EQ (values.size(), settings.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (settings[i] < 0.0f)
            continue;
        EXPECT_EQ (values[i], settings[i]) << plugin.getParameters()[i].id;
    }
}
} // namespace

TEST_F (PluginState, SwitchesAndChoicesReadBackExactlyAfterRawValues)
{
    source->prepare (48000.0, 256);
    int switchesAndChoices = 0;
    for (const auto& p : source->getParameters())
        switchesAndChoices += isSwitchOrChoice (p) ? 1 : 0;
    ASSERT_EQ (switchesAndChoices, 12) << "eight switches and four choices";

    std::mt19937 random (25);
    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE (round);
        // Sent, saved, restored into the same instance (where the stored
        // settings equal the ones it holds) and into another one.
        const auto settings = sendRawValues (*source, random);
        const auto state = source->getState();
        source->setState (state);
        sumira::host::pumpMessages (10);
        expectSettings (*source, settings);
        target->setState (state);
        sumira::host::pumpMessages (10);
        expectSettings (*target, settings);

        // Saved, sent other values, restored.
        sendRawValues (*source, random);
        source->setState (state);
        sumira::host::pumpMessages (10);
        expectSettings (*source, settings);
    }
}

TEST (PluginStateFresh, AFreshInstanceSavesNoPreset)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    const auto xml = componentXml (plugin->getState());
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("preset")) << "no preset has been applied";
}
