// WaveNet captures whose layer arrays are of different kinds, through the
// bundle as a host meets them: a file given to the host tool, and a project
// that carries the capture as its data. Each plays as its generic twin
// (support/MixedWaveNets.h), whose arrays all run the generic way; a capture
// of this kind once crashed the host while it loaded.

#include "HostToolRun.h"
#include "HostedBundle.h"
#include "WavFiles.h"
#include "support/CraftedCaptureStates.h"
#include "support/MixedWaveNets.h"

namespace
{
// Everything around the capture out of the way: no gate, boost, cabinet or
// effects, a flat equaliser and the cuts out of the way.
const char* const captureAlone[] = { "amp=CAPTURE", "gateOn=off", "boostOn=off", "delayOn=off", "reverbOn=off",
                                     "cabOn=off",   "bass=5",     "mid=5",       "treble=5.5",  "presence=5",
                                     "depth=4",     "master=5",   "lowCut=20",   "highCut=20000" };

bool crashedOnce (const sumira_test::MixedWaveNet& model)
{
    return model.name == "gated_then_plain" || model.name == "fasttanh_then_tanh";
}

// Host blocks: the two files that crashed in two lengths, the others in one.
// (The host tool lets a capture settle for a quarter of a second in blocks of
// this length, pausing after each: shorter blocks take long.)
std::vector<int> blocksFor (const sumira_test::MixedWaveNet& model)
{
    return crashedOnce (model) ? std::vector<int> { 37, 512 } : std::vector<int> { 512 };
}

double relativeRms (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    EXPECT_EQ (actual.getNumSamples(), expected.getNumSamples());
    double difference = 0.0, energy = 0.0;
    for (int c = 0; c < expected.getNumChannels(); ++c)
        for (int i = 0; i < std::min (actual.getNumSamples(), expected.getNumSamples()); ++i)
        {
            const double d = (double) actual.getSample (c, i) - expected.getSample (c, i);
            difference += d * d;
            energy += (double) expected.getSample (c, i) * expected.getSample (c, i);
        }
    EXPECT_GT (energy, 0.0);
    return std::sqrt (difference / energy);
}

class MixedArrayCaptures : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("sumira-mixed-arrays");
        ASSERT_TRUE (folder.createDirectory());
        input = folder.getChildFile ("in.wav");
        juce::String error;
        ASSERT_TRUE (sumira::host::writeWavFile (input, makeNoise (1, 12000, 0.4f, 5), 48000.0,
                                                 sumira::host::SampleFormat::float32, error))
            << error;
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The host tool's render of the input through the capture file, in host blocks of `block`.
    juce::AudioBuffer<float> renderThrough (const nlohmann::json& capture, const juce::String& name, int block)
    {
        const auto file = folder.getChildFile (name + ".nam"), out = folder.getChildFile (name + ".wav");
        EXPECT_TRUE (file.replaceWithText (capture.dump()));
        juce::StringArray args { "render", SUMIRA_VST3_PATH, input.getFullPathName(), out.getFullPathName(),
                                 "--capture", file.getFullPathName(), "--block", juce::String (block) };
        for (const auto* setting : captureAlone)
            args.addArray ({ "--set", setting });
        const auto result = runHostTool (args);
        EXPECT_EQ (result.exitCode, 0) << result.output; // a crash is a signal's number here, and no output
        juce::AudioBuffer<float> rendered;
        double rate = 0.0;
        juce::String error;
        EXPECT_TRUE (sumira::host::readAudioFile (out, rendered, rate, error)) << error;
        return rendered;
    }

    juce::File folder, input;
};

// A project saved by a plug-in with the capture chosen and heard alone,
// carrying the capture as its data (and a loudness when given); a null
// capture leaves it without one.
std::unique_ptr<juce::XmlElement> projectWith (const nlohmann::json& capture, const char* amp,
                                               std::optional<double> loudness)
{
    auto plugin = loadBundle();
    if (plugin == nullptr)
        return nullptr;
    for (const auto* setting : captureAlone)
    {
        const juce::String text (setting);
        juce::String error;
        EXPECT_TRUE (plugin->setParameterFromText (text.upToFirstOccurrenceOf ("=", false, false),
                                                   text.fromFirstOccurrenceOf ("=", false, false), error))
            << error;
    }
    setParameters (*plugin, { { "amp", amp } });
    auto state = plugin->getPluginState();
    if (state != nullptr && ! capture.is_null())
    {
        state->setAttribute ("namName", "Mixed");
        state->setAttribute ("namData", sumira_test::encodedCapture (capture.dump()));
        if (loudness)
            state->setAttribute ("namLoudness", *loudness);
    }
    return state;
}

// What a host restoring the project hears, having restored it before or
// after it prepared playback.
juce::AudioBuffer<float> playProject (const juce::XmlElement& project, bool prepareFirst, int block)
{
    auto plugin = loadBundle();
    if (plugin == nullptr)
        return {};
    if (prepareFirst)
        plugin->prepare (48000.0, block);
    plugin->setPluginState (project);
    if (! prepareFirst)
        plugin->prepare (48000.0, block);
    juce::AudioBuffer<float> silence (2, block);
    for (int i = 0; i < 40; ++i)
    {
        silence.clear();
        plugin->processInPlace (silence);
        sumira::host::pumpMessages (2);
    }
    plugin->settleLatency();
    const auto saved = plugin->getPluginState();
    EXPECT_TRUE (saved != nullptr && saved->getStringAttribute ("namData") == project.getStringAttribute ("namData"))
        << "the capture is kept";
    return plugin->render (makeNoise (1, 12000, 0.4f, 6));
}
} // namespace

TEST_F (MixedArrayCaptures, PlayThroughTheHostToolAsTheirGenericTwins)
{
    for (const auto& model : sumira_test::mixedWaveNets())
        for (const int block : blocksFor (model))
        {
            if (! model.throughTheChain)
                continue;
            SCOPED_TRACE (model.name + " in host blocks of " + juce::String (block).toStdString());
            const auto heard = renderThrough (model.document, "mixed", block);
            const auto generic = renderThrough (model.genericTwin, "generic", block);
            EXPECT_LE (relativeRms (heard, generic), 1e-6);
        }
}

TEST (MixedArrayCaptureProjects, PlayAsTheirGenericTwinsInEitherOrder)
{
    for (const auto& model : sumira_test::mixedWaveNets())
        for (const bool prepareFirst : { false, true })
        {
            if (! model.throughTheChain || (prepareFirst && ! crashedOnce (model)))
                continue;
            SCOPED_TRACE (model.name + (prepareFirst ? ", prepared first" : ", restored first"));
            const int block = prepareFirst ? 17 : 512;
            const auto project = projectWith (model.document, "CAPTURE", -20.0);
            const auto twinProject = projectWith (model.genericTwin, "CAPTURE", -20.0);
            const auto withoutCapture = projectWith (nullptr, "CAPTURE", std::nullopt);
            ASSERT_TRUE (project != nullptr && twinProject != nullptr && withoutCapture != nullptr);
            const auto heard = playProject (*project, prepareFirst, block);
            EXPECT_LE (relativeRms (heard, playProject (*twinProject, prepareFirst, block)), 1e-6);
            EXPECT_GT (relativeRms (heard, playProject (*withoutCapture, prepareFirst, block)), 0.1) << "the capture is heard";
        }
}

// The crash came while the project was restored, before any audio: the
// capture is built and measured then, whichever amp the project chose.
TEST (MixedArrayCaptureProjects, RestoreWithABuiltInAmpChosenAndKeepTheCapture)
{
    const auto project = projectWith (nlohmann::json::parse (sumira_test::gatedThenPlainText), "RAVEN", std::nullopt);
    ASSERT_NE (project, nullptr);
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    plugin->setPluginState (*project);
    plugin->prepare (48000.0, 256);
    const auto saved = plugin->getPluginState();
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("namData"), project->getStringAttribute ("namData"));
    EXPECT_NE (saved->getStringAttribute ("namLoudness"), "") << "measured while restored";
    const auto heard = plugin->render (makeNoise (1, 4800, 0.4f, 7));
    for (int i = 0; i < heard.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (heard.getSample (0, i))) << i;
}
