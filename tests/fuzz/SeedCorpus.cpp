// Writes the fuzzers' seed corpus: one small valid model file per
// architecture, and saved states of the shapes state restore handles.
// Usage: sumira_fuzz_seeds <folder>; writes <folder>/model and <folder>/state.

#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/state/StateProperties.h"
#include "support/A2FastFile.h"
#include "support/MixedWaveNets.h"

#include <juce_events/juce_events.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "nam/dsp.h"

namespace
{
using nlohmann::json;

// Each weight is 0.05 + 0.09 × ((i × 7) mod 11), so the values run from 0.05 (i = 0) to 0.95 (i =
// 3, where 21 mod 11 = 10) and repeat every 11 weights.
json modelFile (const std::string& architecture, json config, std::size_t weights, double sampleRate = 48000.0)
{
    std::vector<float> values (weights);
    for (std::size_t i = 0; i < weights; ++i)
        values[i] = 0.05f + 0.09f * (float) ((i * 7) % 11); // in (0, 1]: positive batch-norm variances, a tame model
    return json { { "version", "0.5.0" },
                  { "architecture", architecture },
                  { "config", std::move (config) },
                  { "weights", std::move (values) },
                  { "sample_rate", sampleRate },
                  { "metadata", { { "loudness", -18.5 }, { "input_level_dbu", 12.0 }, { "gear_type", "amp" } } } };
}

// The file with as many weights as its model takes: the first count that builds.
json withItsWeights (const std::string& architecture, const json& config, double sampleRate = 48000.0)
{
    // Tries weight counts 0, 1, 2, … in turn: build_model throws for a count the config does not
    // take, so the first one that builds is the model's own count.
    for (std::size_t count = 0; count < 20000; ++count)
    {
        auto file = modelFile (architecture, config, count, sampleRate);
        // The built model is thrown away; only the document that proved buildable is kept.
        try
        {
            (void) nam::build_model (file, false);
            return file;
        }
        catch (const std::exception&)
        {
        }
    }
    // No count below 20000 built, so the writer stops with status 1 before any seed file is
    // written.
    std::fprintf (stderr, "no weight count builds this %s\n", architecture.c_str());
    std::exit (1);
}

// One WaveNet layer array with kernel size 3 and Tanh activation; only channel count and dilations
// vary between callers.
json waveNetArray (int channels, std::vector<int> dilations)
{
    return json { { "input_size", 1 },     { "condition_size", 1 },  { "channels", channels },   { "head_size", 1 },
                  { "head_bias", true },   { "kernel_size", 3 },     { "dilations", dilations }, { "activation", "Tanh" } };
}

// Returns file name and document pairs; the LSTM and ConvNet documents are built once and nested
// whole inside the Sequential and SlimmableContainer files.
std::vector<std::pair<std::string, json>> models()
{
    const json lstm { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 3 } };
    const json convNet { { "channels", 2 }, { "dilations", { 1, 2, 4 } }, { "batchnorm", true }, { "activation", "Fasttanh" } };
    const json waveNet { { "layers", { waveNetArray (3, { 1, 2, 4 }) } }, { "head_scale", 0.5 } };
    json slimmableArray = waveNetArray (4, { 1, 2 });
    // The slimmable variant is the plain four-channel array plus a bottleneck and a slimmable
    // method.
    slimmableArray["bottleneck"] = 4;
    slimmableArray["slimmable"] = { { "method", "slice_channels_uniform" } };
    const json slimmable { { "layers", { slimmableArray } }, { "head_scale", 1.0 } };

    const auto lstmFile = withItsWeights ("LSTM", lstm);
    const auto convNetFile = withItsWeights ("ConvNet", convNet);
    const auto mixed = sumira_test::mixedWaveNets();
    // Order matters: main takes files.front(), lstm.nam, as the capture that capture.state points
    // to and embeds.
    std::vector<std::pair<std::string, json>> files {
        { "lstm.nam", lstmFile },
        { "lstm-8k.nam", withItsWeights ("LSTM", lstm, 8000.0) },
        { "convnet.nam", convNetFile },
        { "wavenet.nam", withItsWeights ("WaveNet", waveNet) },
        { "wavenet-slimmable.nam", withItsWeights ("WaveNet", slimmable) },
        { "wavenet-a2.nam", withItsWeights ("WaveNet", sumira_test::a2_config (3)) },
        { "linear.nam", withItsWeights ("Linear", { { "receptive_field", 32 }, { "bias", true } }) },
        { "linear-fft.nam", withItsWeights ("Linear", { { "receptive_field", 1100 }, { "bias", false }, { "implementation", "fft" } }, 44100.0) },
        { "linear-stereo.nam", withItsWeights ("Linear", { { "receptive_field", 8 }, { "bias", true }, { "in_channels", 1 }, { "out_channels", 2 } }) },
        { "sequential.nam", withItsWeights ("Sequential", { { "models", { lstmFile, convNetFile } } }) },
        { "container.nam", withItsWeights ("SlimmableContainer", { { "submodels", { { { "max_value", 0.5 }, { "model", convNetFile } },
                                                                                  { { "max_value", 1.0 }, { "model", lstmFile } } } } }) },
        { "sequential-mixed-wavenet.nam", withItsWeights ("Sequential", { { "models", { mixed.front().document, lstmFile } } }) },
    };
    // WaveNets whose layer arrays are of different kinds (some chain, some do not).
    for (const auto& model : mixed)
    {
        // A name such as "a_b" becomes "wavenet-mixed-a-b.nam"; these documents are written as
        // given, without the weight-count search.
        auto name = "wavenet-mixed-" + model.name + ".nam";
        std::replace (name.begin(), name.end(), '_', '-');
        files.emplace_back (name, model.document);
    }
    return files;
}

// The capture text as the saved state carries it: zlib, then JUCE's base 64.
juce::String encodedCapture (const std::string& text)
{
    // The inner scope destroys the compressor before the block is read, so its final bytes are
    // flushed into compressed.
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 9); // zlib format, window bits 15
        zlib.write (text.data(), text.size());
    }
    return compressed.getMemoryBlock().toBase64Encoding();
}

// Saves the processor's state; with a change, parses it as XML, edits it and writes it back.
juce::MemoryBlock stateOf (KeltoProcessor& processor, const std::function<void (juce::XmlElement&)>& change = {})
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    if (change)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        change (*xml);
        // copyXmlToBinary writes after what the block already holds, so it is emptied first to
        // leave only the edited XML.
        block.reset();
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    }
    return block;
}

// capturePath names a capture file the seeds hold, so that restoring a state
// loads and plays a capture.
std::vector<std::pair<std::string, juce::MemoryBlock>> states (const json& capture, const juce::String& capturePath)
{
    // Every seed is saved from this one processor, so later seeds carry earlier settings: from
    // moved.state on, each starts from preset 14 with every parameter at 0.7. The edits touch only
    // the saved copy, never the processor.
    KeltoProcessor processor;
    std::vector<std::pair<std::string, juce::MemoryBlock>> result;
    result.emplace_back ("default.state", stateOf (processor));

    processor.applyFactoryPreset (14);
    result.emplace_back ("preset.state", stateOf (processor));

    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (0.7f);
    // The same moved parameters, saved without the "preset" attribute.
    result.emplace_back ("moved.state", stateOf (processor, [] (juce::XmlElement& xml) { xml.removeAttribute ("preset"); }));

    result.emplace_back ("user-ir.state", stateOf (processor, [] (juce::XmlElement& xml) {
                             xml.setAttribute ("irPath", "/nonexistent/Room 57.wav");
                         }));
    result.emplace_back ("windows-ir.state", stateOf (processor, [] (juce::XmlElement& xml) {
                             xml.setAttribute ("irPath", "C:\\IRs\\V30.wav");
                         }));

    const auto text = capture.dump();
    // The capture is the document main passes (lstm.nam), stored both as a path to its seed file
    // and as encoded text in namData.
    result.emplace_back ("capture.state", stateOf (processor, [&text, &capturePath] (juce::XmlElement& xml) {
                             for (auto* param : xml.getChildIterator()) // the CAPTURE amp
                                 if (param->getStringAttribute ("id") == ParamID::amp)
                                     param->setAttribute ("value", 4.0);
                             xml.setAttribute ("namPath", capturePath);
                             xml.setAttribute ("namName", "Plexi Crunch");
                             xml.setAttribute ("namData", encodedCapture (text));
                             xml.setAttribute ("namLoudness", -17.25);
                         }));
    // A path that cannot be read, with an empty name, so restore meets a capture it cannot load.
    result.emplace_back ("missing-capture.state", stateOf (processor, [] (juce::XmlElement& xml) {
                             xml.setAttribute ("namPath", "/nonexistent/Gone.nam");
                             xml.setAttribute ("namName", "");
                         }));
    result.emplace_back ("odd-values.state", stateOf (processor, [] (juce::XmlElement& xml) {
                             int i = 0;
                             // Six values cycle over the parameter children (i % 6): non-numbers,
                             // infinities, text, leading space, and 1e39, which is beyond a
                             // float's range.
                             const char* values[] { "nan", "-inf", "1e39", " +2.5", "7e-3", "x" };
                             for (auto* param : xml.getChildIterator())
                                 param->setAttribute ("value", values[i++ % 6]);
                             // 2147483647 is the largest 32-bit int.
                             xml.setAttribute ("preset", "2147483647");
                         }));
    return result;
}

// States that play each seed model from their capture data alone, and states
// whose capture text holds ill-formed UTF-8 (the fuzzer mutates the text inside
// the data too, so these are where its mutations of capture text start).
std::vector<std::pair<std::string, juce::MemoryBlock>> captureTextStates (const std::vector<std::pair<std::string, json>>& files)
{
    KeltoProcessor processor;
    // text is taken by reference; that is sound here because stateOf runs the edit before
    // withCaptureText returns.
    const auto withCaptureText = [&processor] (const std::string& text) {
        return stateOf (processor, [&text] (juce::XmlElement& xml) {
            for (auto* param : xml.getChildIterator()) // the CAPTURE amp
                if (param->getStringAttribute ("id") == ParamID::amp)
                    param->setAttribute ("value", 4.0);
            xml.setAttribute ("namName", "Seed");
            xml.setAttribute ("namData", encodedCapture (text));
            xml.setAttribute ("namLoudness", -18.0);
        });
    };

    std::vector<std::pair<std::string, juce::MemoryBlock>> result;
    for (const auto& [name, file] : files)
        result.emplace_back ("capture-text-" + name.substr (0, name.size() - 4) + ".state", withCaptureText (file.dump()));

    // The prefix stops inside the metadata name's string, so bytes appended after it land in the
    // name before the closing quote and braces.
    const std::string identity = R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":1,"bias":false},)"
                                 R"("weights":[1],"metadata":{"name":"Amp)";
    const std::pair<const char*, std::string> hostile[] = {
        { "overlong-after-brace", "{\xC0\x92" },
        { "overlong-in-name", identity + "\xC0\xAF\"}}" },
        { "surrogate-in-name", identity + "\xED\xA0\x80\"}}" },
        { "cut-short-at-end", identity + "\"}}\xE2\x82" },
        { "utf16-with-mark", std::string ("\xFF\xFE{\0}\0", 6) },
    };
    for (const auto& [name, text] : hostile)
        result.emplace_back (std::string ("capture-text-") + name + ".state", withCaptureText (text));
    return result;
}

// Returns whether the file's contents were replaced; main stops on the first failure.
bool write (const juce::File& file, const void* data, size_t size)
{
    return file.replaceWithData (data, size);
}
} // namespace

// Exit status 2 is a wrong argument count, 1 a failed directory or file write or unbuildable
// model, 0 success.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: sumira_fuzz_seeds <folder>\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceLibrary;
    // A relative folder is taken from the working directory.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto modelFolder = folder.getChildFile ("model"), stateFolder = folder.getChildFile ("state");
    if (! modelFolder.createDirectory() || ! stateFolder.createDirectory())
        return 1;

    const auto files = models();
    for (const auto& [name, file] : files)
    {
        const auto text = file.dump();
        if (! write (modelFolder.getChildFile (name), text.data(), text.size()))
            return 1;
    }
    // The capture path is the full path of the written lstm.nam, so capture.state loads a real
    // file only while the corpus stays where it was written.
    auto stateSeeds = states (files.front().second, modelFolder.getChildFile (files.front().first).getFullPathName());
    // Capture-text seeds go into the same state folder after the hand-made ones.
    for (auto& seed : captureTextStates (files))
        stateSeeds.push_back (std::move (seed));
    for (const auto& [name, block] : stateSeeds)
        if (! write (stateFolder.getChildFile (name), block.getData(), block.getSize()))
            return 1;
    return 0;
}
