// Restoring a project whose capture is a long Linear response (2^20 taps, a
// file of about 7 MB), as a host's setStateInformation does on its own
// thread: named by its path only (the file is read and the model built), or
// carried in the state as its compressed text. Beside them, the first save
// after a restore by path, which must carry the capture's text too.

#include "processor/KeltoProcessor.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

namespace
{
// A decaying noise response at four decimals, the way a long impulse response
// exported as a capture reads.
const juce::File& longLinearFile()
{
    static const juce::File file = [] {
        constexpr int taps = 1 << 20;
        std::mt19937 generator (31);
        std::normal_distribution<double> noise (0.0, 0.05);
        nlohmann::json weights = nlohmann::json::array();
        for (int i = 0; i < taps; ++i)
            weights.push_back (std::round (noise (generator) * std::exp (-(double) i / taps) * 1.0e4) / 1.0e4);
        const nlohmann::json document { { "version", "0.5.4" },
                                        { "architecture", "Linear" },
                                        { "config", { { "receptive_field", taps }, { "bias", false } } },
                                        { "weights", std::move (weights) },
                                        { "sample_rate", 48000.0 } };
        const auto target = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("sumira-bench-long-linear.nam");
        target.replaceWithText (document.dump());
        return target;
    }();
    return file;
}

juce::MemoryBlock stateOf (KeltoProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// The processor's own state with these capture properties.
juce::MemoryBlock stateWith (KeltoProcessor& processor, const juce::StringPairArray& properties)
{
    const auto state = stateOf (processor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr)
        return {};
    for (const auto& key : properties.getAllKeys())
        xml->setAttribute (key, properties[key]);
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

void restore (KeltoProcessor& processor, const juce::MemoryBlock& state)
{
    processor.setStateInformation (state.getData(), (int) state.getSize());
}

enum class Saved
{
    byPath,
    asData
};

// Time of the restore alone; with `thenSave`, of the first save after it.
void restoreLongLinear (benchmark::State& state, Saved saved, bool thenSave)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KeltoProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto empty = stateOf (processor);

    juce::StringPairArray properties;
    properties.set ("namPath", longLinearFile().getFullPathName());
    auto project = stateWith (processor, properties);
    if (saved == Saved::asData)
    {
        restore (processor, project);
        project = stateOf (processor);
    }

    for (auto _ : state)
    {
        // From a project without a capture each time, so the restore builds it.
        state.PauseTiming();
        restore (processor, empty);
        if (thenSave)
            restore (processor, project);
        state.ResumeTiming();

        if (thenSave)
            benchmark::DoNotOptimize (stateOf (processor));
        else
            restore (processor, project);
    }
    if (processor.getCaptureSlot().errorText().isNotEmpty() || ! processor.getCaptureSlot().currentInfo().has_value())
        state.SkipWithError ("the capture was not restored");
    state.counters["file_MB"] = (double) longLinearFile().getSize() / (1 << 20);
}
} // namespace

BENCHMARK_CAPTURE (restoreLongLinear, byPath, Saved::byPath, false)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (restoreLongLinear, asData, Saved::asData, false)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (restoreLongLinear, firstSaveAfterRestoreByPath, Saved::byPath, true)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
