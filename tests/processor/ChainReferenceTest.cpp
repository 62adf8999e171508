#include "DemoPhrase.h"
#include "ProcessorTestSupport.h"
#include "nam/kernels.h"
#include "processor/presets/FactoryPresets.h"
#include "processor/parameters/ParameterIds.h"
#include "support/CaptureDocuments.h"
#include "support/InstrumentedBuild.h"

#include <cstdlib>
#include <fstream>
#include <functional>

using namespace testsupport;

// The whole chain's output held to recorded renders: every factory preset,
// every built-in amp at each quality, and the capture path (a capture at the
// host's rate and one that is resampled). A change meant to keep the sound
// (a refactoring, a faster kernel) must leave these within 1e-6 relative RMS.
//
// The files in data/chain-references hold every 16th output frame, both
// channels interleaved, as little-endian 32-bit floats. To record them anew
// after a change that is meant to alter the sound, run this test with
// SUMIRA_WRITE_CHAIN_REFERENCES=1.
//
// The capture cases run the neural runtime's x86-64-v3 kernels on every
// machine: the AVX-512 kernels add in another order, which moves the chain's
// output by a few parts in a million, so a reference recorded on one path
// would fail on machines that pick the other.
namespace
{
struct BaselineKernels
{
    BaselineKernels() { nam::kernels::select (nam::kernels::InstructionSet::x86_64_v3); }
    ~BaselineKernels() { nam::kernels::select (nam::kernels::best_supported()); }
};

constexpr double fs = 48000.0;
constexpr int block = 512;
constexpr int silence = 24000;       // the cabinet's response is in place before the phrase
constexpr int phraseLength = 60000;  // 1.25 s of the demo phrase
constexpr int stride = 16;
// The references come from an optimised build; a sanitizer tree's capture
// cases move by a few parts in a million (see InstrumentedBuild.h).
constexpr double tolerance = sumira_test::instrumentedBuild ? 1.0e-5 : 1.0e-6;

struct ReferenceCase
{
    std::string name;
    std::function<void (KeltoProcessor&, const juce::File& scratch)> setUp;
};

// Restores a state naming a capture file, as a host reopening a project does.
void restoreCaptureFile (KeltoProcessor& p, const juce::File& file)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("namPath", file.getFullPathName());
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    p.setStateInformation (edited.getData(), (int) edited.getSize());
}

std::vector<ReferenceCase> referenceCases()
{
    std::vector<ReferenceCase> cases;
    const auto& presets = factoryPresets();
    for (int index = 0; index < (int) presets.size(); ++index)
        cases.push_back ({ "preset-" + std::to_string (index),
                           [index] (KeltoProcessor& p, const juce::File&) { p.applyFactoryPreset (index); } });

    for (int amp = 0; amp < 4; ++amp)
        for (int quality = 0; quality < 3; ++quality)
            cases.push_back ({ "amp-" + std::to_string (amp) + "-quality-" + std::to_string (quality),
                               [amp, quality] (KeltoProcessor& p, const juce::File&) {
                                   setParameter (p, ParamID::amp, (float) amp);
                                   setParameter (p, ParamID::quality, (float) quality);
                               } });

    for (const double captureRate : { 48000.0, 44100.0 })
        cases.push_back ({ "capture-" + std::to_string ((int) captureRate),
                           [captureRate] (KeltoProcessor& p, const juce::File& scratch) {
                               const auto file = scratch.getChildFile ("reference.nam");
                               file.replaceWithText (sumira_test::typicalWaveNetCapture (2024, captureRate).dump());
                               setParameter (p, ParamID::amp, 4.0f);
                               setParameter (p, ParamID::gain, 6.5f);
                               restoreCaptureFile (p, file);
                           } });
    return cases;
}

std::vector<float> renderCase (const ReferenceCase& c, const juce::File& scratch)
{
    auto p = makeProcessor (Layout::monoToStereo);
    c.setUp (*p, scratch);
    p->prepareToPlay (fs, block);

    const auto phrase = sumira::host::makeDemoPhrase (fs);
    juce::AudioBuffer<float> io (2, silence + phraseLength);
    io.clear();
    io.copyFrom (0, silence, phrase, 0, 0, std::min (phraseLength, phrase.getNumSamples()));
    render (*p, io, block);

    std::vector<float> kept;
    for (int i = silence; i < io.getNumSamples(); i += stride)
        for (int channel = 0; channel < 2; ++channel)
            kept.push_back (io.getSample (channel, i));
    return kept;
}

juce::File referenceFile (const std::string& name)
{
    const char* data = std::getenv ("SUMIRA_TEST_DATA");
    return juce::File (data != nullptr ? data : "").getChildFile ("chain-references").getChildFile (name + ".f32");
}

std::vector<float> readFloats (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    std::vector<float> values ((size_t) in.getTotalLength() / sizeof (float));
    for (auto& v : values)
        v = in.readFloat(); // little-endian
    return values;
}

void writeFloats (const juce::File& file, const std::vector<float>& values)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream out;
    for (const float v : values)
        out.writeFloat (v); // little-endian
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

double relativeRms (const std::vector<float>& actual, const std::vector<float>& reference)
{
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        const double d = (double) actual[i] - (double) reference[i];
        error += d * d;
        energy += (double) reference[i] * reference[i];
    }
    return std::sqrt (error / std::max (energy, 1.0e-30));
}
} // namespace

TEST (ChainReference, EveryPresetAmpQualityAndCaptureRendersAsRecorded)
{
    const bool write = std::getenv ("SUMIRA_WRITE_CHAIN_REFERENCES") != nullptr;
    const BaselineKernels kernels;
    juce::TemporaryFile scratchFolder;
    const auto scratch = scratchFolder.getFile();
    ASSERT_TRUE (scratch.createDirectory());

    for (const auto& c : referenceCases())
    {
        SCOPED_TRACE (c.name);
        const auto actual = renderCase (c, scratch);
        for (const float v : actual)
            ASSERT_TRUE (std::isfinite (v));

        const auto file = referenceFile (c.name);
        if (write)
        {
            writeFloats (file, actual);
            continue;
        }
        const auto reference = readFloats (file);
        ASSERT_EQ (reference.size(), actual.size())
            << file.getFullPathName() << " is missing or of another length; SUMIRA_WRITE_CHAIN_REFERENCES=1 records it";
        EXPECT_LE (relativeRms (actual, reference), tolerance);
    }
    scratch.deleteRecursively();
}
