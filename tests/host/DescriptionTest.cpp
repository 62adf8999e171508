/*
 * Checks what a host reads from the hosted VST3 bundle: its identity, its one program, its buses
 * and accepted layouts, its parameters with their defaults, and how typed text is parsed. Every
 * test works on the instance that the HostedBundleSuite fixture hands out through plugin(). Tests
 * that change the layout, bypass or parameter values put them back before they end, so later tests
 * find the instance as the suite set it up. programNames gets the raw VST3 component through
 * JUCE's extensions visitor and asks it for its unit information. The expected parameter table
 * computes its normalised defaults with normalised and knob.
 */
#include "HostedBundle.h"

#include <cmath>

// Set before the include, which reads it, so that the header declares the VST3 SDK interfaces used
// by programNames.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

using sumira::host::HostedPlugin;

// Empty on purpose: plugin() and the loaded bundle come from HostedBundleSuite.
class PluginDescription : public HostedBundleSuite
{
};

TEST_F (PluginDescription, IdentityAsTheHostSeesIt)
{
    const auto& d = plugin().getDescription();
    EXPECT_EQ (d.name, "Sumira");
    EXPECT_EQ (d.manufacturerName, "Corvantine Audio");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    // The category is one '|'-separated string, so it is split into tokens and the test does not
    // depend on their order or on any other tokens.
    const auto categories = juce::StringArray::fromTokens (d.category, "|", {});
    EXPECT_TRUE (categories.contains ("Fx")) << d.category;
    EXPECT_TRUE (categories.contains ("Distortion")) << d.category;

    auto& instance = plugin().getInstance();
    EXPECT_FALSE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());
    // The tail is reported in seconds and must be exactly 3.0.
    EXPECT_DOUBLE_EQ (instance.getTailLengthSeconds(), 3.0);
}

namespace
{
// The names of the programs the bundle lists through its VST3 unit
// information, as a validator reads them (JUCE's hosting shows programs only
// when there are several).
juce::StringArray programNames (juce::AudioPluginInstance& instance)
{
    // Keeps the IComponent pointer only when the instance turns out to be a VST3 client. For any
    // other format it stays null and programNames returns an empty list.
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);

    juce::StringArray names;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    // By COM convention a successful queryInterface hands back a counted reference, which is
    // released after the loop. A component without IUnitInfo yields no names, so
    // OneProgramWithAName then fails on a count of 0.
    if (visitor.component == nullptr
        || visitor.component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)) != Steinberg::kResultOk)
        return names;

    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};
        // A list whose info cannot be read is skipped, and the remaining lists are still walked.
        if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;
        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            // String128 is a zero-initialised array of UTF-16 units. It is read as a
            // null-terminated UTF-16 string.
            Steinberg::Vst::String128 name {};
            if (units->getProgramName (info.id, program, name) == Steinberg::kResultOk)
                names.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
        }
    }
    units->release();
    return names;
}
} // namespace

// Validators list the one program by name: an empty name fails them.
TEST_F (PluginDescription, OneProgramWithAName)
{
    const auto names = programNames (plugin().getInstance());
    // On failure, every name that was found is printed, joined with commas.
    ASSERT_EQ (names.size(), 1) << names.joinIntoString (", ");
    EXPECT_EQ (names[0], "Default");
}

TEST_F (PluginDescription, OneMonoInputAndOneStereoOutputBus)
{
    auto& instance = plugin().getInstance();
    // Exactly one main bus on each side, so each bus is reached at index 0.
    ASSERT_EQ (instance.getBusCount (true), 1);
    ASSERT_EQ (instance.getBusCount (false), 1);
    EXPECT_EQ (instance.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::mono());
    EXPECT_EQ (instance.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (instance.getBus (false, 0)->isEnabledByDefault());
}

// Mono in, mono out is refused: a host that asks for it on a mono track and
// then passes two channels anyway (Ardour 7.3) keeps mono in, stereo out.
TEST_F (PluginDescription, MonoOrStereoOnEachSideButAMonoInputPlaysIntoStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };
    // Mono into mono is the only mono-and-stereo pair refused. Stereo into mono is accepted. Any
    // 5.1 bus, on either side, is refused.
    const Case cases[] = {
        { Set::mono(), Set::mono(), false },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::create5point1(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::mono(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (plugin().acceptsMainBusLayout (c.input, c.output), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();

    // The layout the plug-in ends up with is the one asked for.
    ASSERT_TRUE (plugin().setMainBusChannels (1, 2));
    // The channel counts are read back from the instance to check the switch to mono in, stereo
    // out.
    EXPECT_EQ (plugin().getInstance().getTotalNumInputChannels(), 1);
    EXPECT_EQ (plugin().getInstance().getTotalNumOutputChannels(), 2);
    // Back to stereo on both sides for the tests that follow.
    ASSERT_TRUE (plugin().setMainBusChannels (2, 2));
}

// A VST3 host may switch a bus off whatever the plug-in accepts; the wrapper
// then keeps the plug-in's own layout and feeds it silence in place of the
// missing input. The plug-in must carry on: bypassed, it passes that silence.
TEST_F (PluginDescription, DisabledMainInputIsFedSilence)
{
    // Zero input channels stands in for a bus the host has switched off, so the wrapper has to
    // supply the input itself.
    ASSERT_TRUE (plugin().setMainBusChannels (0, 2));
    setParameters (plugin(), { { "bypass", "on" } });
    plugin().prepare (48000.0, 256);

    auto buffer = makeNoise (2, 4800, 0.5f, 7);
    plugin().processInPlace (buffer);
    // The output must be exactly 0.0 from sample 2000 to the end of the 4800-sample block, on both
    // channels.
    for (int c = 0; c < 2; ++c)
        for (int i = 2000; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.0f) << "channel " << c << " sample " << i;

    setParameters (plugin(), { { "bypass", "off" } });
    ASSERT_TRUE (plugin().setMainBusChannels (2, 2));
}

//==============================================================================
namespace
{
// Where the default of a range lands in [0, 1]; `centre` gives the skewed
// ranges their midpoint.
double normalised (double value, double start, double end, double centre = NAN)
{
    // Linear case: normalised(0, -24, 24) = 24 / 48 = 0.5.
    const double proportion = (value - start) / (end - start);
    if (std::isnan (centre))
        return proportion;
    // The skew is chosen so that the centre lands at 0.5. For gateRelease, (80 - 5) / 495 ≈
    // 0.1515, so skew ≈ ln 0.5 / ln 0.1515 ≈ 0.367. The default 60 gives 55 / 495 ≈ 0.111, and
    // 0.111^0.367 ≈ 0.446.
    const double skew = std::log (0.5) / std::log ((centre - start) / (end - start));
    return std::pow (proportion, skew);
}

// Knobs run from 0 to 10, so for example Treble 5.5 becomes 0.55.
double knob (double value) { return value / 10.0; }

struct Expected
{
    const char* id;
    const char* name;
    const char* label;
    // Compared within 1e-4 of the value the host reports.
    double defaultValue; // normalised
    const char* defaultText;
};

// Published order, names, units and defaults.
const Expected expectedParameters[] = {
    { "quality", "Quality", "", 1.0, "8x" },
    { "bypass", "Bypass", "", 0.0, "Off" },
    { "inGain", "Input", "dB", normalised (0, -24, 24), "0.0 dB" },
    { "outGain", "Output", "dB", normalised (0, -24, 24), "0.0 dB" },
    { "amp", "Amp", "", 0.0, "PLOVER" },
    { "gain", "Gain", "", knob (6), "6.0" },
    { "bass", "Bass", "", knob (5), "5.0" },
    { "mid", "Mid", "", knob (5), "5.0" },
    { "treble", "Treble", "", knob (5.5), "5.5" },
    { "presence", "Presence", "", knob (5), "5.0" },
    { "depth", "Depth", "", knob (4), "4.0" },
    { "master", "Master", "", knob (5), "5.0" },
    { "gateOn", "Gate On", "", 1.0, "On" },
    { "gateThresh", "Gate Threshold", "dB", normalised (-62, -90, -20), "-62.0 dB" },
    { "gateRelease", "Gate Release", "ms", normalised (60, 5, 500, 80), "60 ms" },
    { "boostOn", "Boost On", "", 0.0, "Off" },
    { "boostDrive", "Boost Drive", "", knob (1), "1.0" },
    { "boostTone", "Boost Tone", "", knob (6), "6.0" },
    { "boostLevel", "Boost Level", "dB", normalised (6, -12, 12), "+6.0 dB" },
    { "cabOn", "Cab On", "", 1.0, "On" },
    { "cab", "Cabinet", "", 0.0, "4x12 Modern" },
    { "micPos", "Mic Position", "", normalised (25, 0, 100), "25%" },
    { "lowCut", "Low Cut", "Hz", normalised (60, 20, 300, std::sqrt (20.0 * 300.0)), "60 Hz" },
    { "highCut", "High Cut", "Hz", normalised (12000, 2000, 20000, std::sqrt (2000.0 * 20000.0)), "12.0 kHz" },
    { "delayOn", "Delay On", "", 0.0, "Off" },
    { "delayTime", "Delay Time", "ms", normalised (380, 20, 1500, 350), "380 ms" },
    { "delaySync", "Delay Sync", "", 0.0, "Off" },
    { "delayDivision", "Delay Division", "", 4.0 / 7.0, "1/8 D" },
    { "delayFeedback", "Delay Feedback", "%", normalised (30, 0, 100), "30%" },
    { "delayTone", "Delay Tone", "", knob (5), "5.0" },
    { "delayMix", "Delay Mix", "%", normalised (25, 0, 100), "25%" },
    { "delayPing", "Delay Ping-Pong", "", 0.0, "Off" },
    { "reverbOn", "Reverb On", "", 0.0, "Off" },
    { "reverbSize", "Reverb Size", "", knob (5), "5.0" },
    { "reverbTone", "Reverb Tone", "", knob (5), "5.0" },
    { "reverbMix", "Reverb Mix", "%", normalised (20, 0, 100), "20%" },
};
} // namespace

TEST_F (PluginDescription, ParametersInPublishedOrderWithTheirDefaults)
{
    const auto& parameters = plugin().getParameters();
    // The count is checked first so the indexed loop below never reads past the table.
    ASSERT_EQ (parameters.size(), std::size (expectedParameters));

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& actual = parameters[i];
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        // The wrapper publishes each ID under its hash; the state names it in clear.
        EXPECT_EQ (actual.vstId, sumira::host::vstIdForParameterId (expected.id));
        EXPECT_EQ (actual.id, juce::String (expected.id));
        EXPECT_EQ (actual.name, juce::String (expected.name));
        EXPECT_EQ (actual.label, juce::String (expected.label));
        EXPECT_NEAR (actual.defaultValue, expected.defaultValue, 1.0e-4);
        EXPECT_EQ (actual.defaultText, juce::String (expected.defaultText));
        // Every published parameter must be automatable, the bypass included.
        EXPECT_TRUE (actual.parameter->isAutomatable());
    }
}

TEST_F (PluginDescription, BypassIsTheHostsBypassAndAppearsOnce)
{
    auto& instance = plugin().getInstance();
    const auto* bypass = plugin().findParameter ("bypass");
    ASSERT_NE (bypass, nullptr);
    // Pointer identity shows that the host's bypass is the plug-in's own "bypass" parameter. The
    // count below then checks that no second parameter named Bypass, in any case, sits beside it.
    EXPECT_EQ (instance.getBypassParameter(), bypass->parameter);

    int named = 0;
    for (const auto& p : plugin().getParameters())
        named += p.name.equalsIgnoreCase ("Bypass") ? 1 : 0;
    EXPECT_EQ (named, 1);
}

TEST_F (PluginDescription, TypedTextIsReadInTheParametersOwnUnits)
{
    struct Case
    {
        const char* id;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        { "outGain", "-6", "-6.0 dB" },  { "quality", "4x", "4x" },          { "amp", "RAVEN", "RAVEN" },
        { "gateOn", "off", "Off" },      { "gateRelease", "120", "120 ms" }, { "highCut", "8000", "8.00 kHz" },
        { "micPos", "50", "50%" },       { "delayDivision", "1/4 T", "1/4 T" },
    };
    // Normalised values in getParameters order. They are written back by index after the loop.
    const auto before = plugin().getParameterValues();
    for (const auto& c : cases)
    {
        // The typed text is parsed in the parameter's own unit. For example, highCut "8000" means
        // 8000 Hz and reads back as "8.00 kHz", and gateRelease "120" means milliseconds.
        setParameters (plugin(), { { c.id, c.typed } });
        const auto* p = plugin().findParameter (c.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->parameter->getCurrentValueAsText(), c.shown) << c.id;
    }
    // Back to where the suite found them.
    for (size_t i = 0; i < before.size(); ++i)
        plugin().getParameters()[i].parameter->setValueNotifyingHost (before[i]);
}
