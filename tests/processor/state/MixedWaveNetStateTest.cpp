// A project carrying a WaveNet capture whose layer arrays are of different
// kinds, as its data alone: restoring it builds and measures the capture on
// the host's thread, and playing it must sound as the capture's generic twin.

#include "../ProcessorTestSupport.h"
#include "capture/CaptureData.h"
#include "processor/parameters/ParameterIds.h"
#include "support/MixedWaveNets.h"
#include "support/SavedState.h"

#include <cmath>
#include <optional>

using namespace testsupport;

namespace
{
constexpr float captureAmp = 4.0f, ravenAmp = 2.0f;

// A project with the chosen amp, everything around the capture out of the
// way, and the capture as its data only; without a loudness, the capture is
// measured while the project is restored.
juce::MemoryBlock projectWith (const nlohmann::json& capture, float amp, std::optional<double> loudness = {})
{
    auto p = makeProcessor();
    setParameter (*p, ParamID::amp, amp);
    for (const auto& id : { ParamID::gateOn, ParamID::cabOn, ParamID::delayOn, ParamID::reverbOn, ParamID::boostOn })
        setParameter (*p, id, 0.0f);
    for (const auto& [id, value] : { std::pair { ParamID::bass, 5.0f }, std::pair { ParamID::mid, 5.0f },
                                     std::pair { ParamID::treble, 5.5f }, std::pair { ParamID::presence, 5.0f },
                                     std::pair { ParamID::depth, 4.0f }, std::pair { ParamID::master, 5.0f },
                                     std::pair { ParamID::lowCut, 20.0f }, std::pair { ParamID::highCut, 20000.0f } })
        setParameter (*p, id, value);
    auto block = savedState (*p);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    xml->setAttribute ("namName", "Mixed");
    xml->setAttribute ("namData", olnam::encodeCaptureData (capture.dump()));
    if (loudness)
        xml->setAttribute ("namLoudness", *loudness);
    block.reset();
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

juce::AudioBuffer<float> play (KeltoProcessor& p, int hostBlock)
{
    auto io = hostBuffer (p, testSignal (2, 12000, 48000.0, 0.5f));
    render (p, io, hostBlock);
    return io;
}

juce::String savedProperty (KeltoProcessor& p, const char* name)
{
    const auto block = savedState (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->getStringAttribute (name) : juce::String();
}

juce::AudioBuffer<float> playProject (const juce::MemoryBlock& project, int hostBlock)
{
    auto p = makeProcessor();
    restoreState (*p, project);
    EXPECT_TRUE (p->getCaptureSlot().currentInfo().has_value()) << p->getCaptureSlot().errorText();
    p->prepareToPlay (48000.0, 512);
    return play (*p, hostBlock);
}

double relativeRms (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    double difference = 0.0, energy = 0.0;
    for (int c = 0; c < expected.getNumChannels(); ++c)
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const double d = (double) actual.getSample (c, i) - expected.getSample (c, i);
            difference += d * d;
            energy += (double) expected.getSample (c, i) * expected.getSample (c, i);
        }
    EXPECT_GT (energy, 0.0);
    return std::sqrt (difference / energy);
}

} // namespace

TEST (MixedWaveNetState, ARestoredCapturePlaysAsItsGenericTwin)
{
    const auto table = sumira_test::mixedWaveNets();
    for (const auto& model : table)
        for (const int hostBlock : { 1, 3, 17, 512 })
        {
            // The two files that crashed in every block size, the others in one
            // each; at one loudness, so that both play at one level.
            const bool crashed = model.name == "gated_then_plain" || model.name == "fasttanh_then_tanh";
            if (! model.throughTheChain || (! crashed && hostBlock != 17))
                continue;
            SCOPED_TRACE (model.name + " in host blocks of " + std::to_string (hostBlock));
            const auto heard = playProject (projectWith (model.document, captureAmp, -20.0), hostBlock);
            const auto generic = playProject (projectWith (model.genericTwin, captureAmp, -20.0), hostBlock);
            EXPECT_TRUE (allFinite (heard));
            EXPECT_LE (relativeRms (heard, generic), 1e-6);
        }
}

TEST (MixedWaveNetState, ARestoreWithABuiltInAmpChosenKeepsTheCaptureForLater)
{
    const auto document = nlohmann::json::parse (sumira_test::gatedThenPlainText);
    auto p = makeProcessor();
    restoreState (*p, projectWith (document, ravenAmp));
    EXPECT_EQ (rawValue (*p, ParamID::amp), ravenAmp);
    EXPECT_EQ (olnam::decodeCaptureData (savedProperty (*p, "namData")), juce::String (document.dump()));
    EXPECT_NE (savedProperty (*p, "namLoudness"), "") << "measured while restored";

    p->prepareToPlay (48000.0, 256);
    EXPECT_TRUE (allFinite (play (*p, 256)));
    setParameter (*p, ParamID::amp, captureAmp);
    const auto heard = play (*p, 256);
    EXPECT_TRUE (allFinite (heard));
    EXPECT_GT (heard.getMagnitude (0, 6000, 6000), 1e-3f) << "the capture plays once chosen";
}
