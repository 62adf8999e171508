// Restoring the saved states kept in tests/data/hostile-states on a prepared
// processor, as a host's setStateInformation does: the capture data is decoded,
// inflated to just under 64 MiB and refused; and reading the same capture texts
// from files, as the loader thread does for a capture the user chooses. Time
// per restore or read and the counter "peak_MB", the most memory held above
// what was held before it.

#include "PeakMemory.h"
#include "capture/CaptureReader.h"
#include "processor/KeltoProcessor.h"
#include "support/HostileCaptureTexts.h"

#include <benchmark/benchmark.h>

namespace
{
// The processor's own state with the capture properties of a kept state file.
juce::MemoryBlock stateWithCaptureOf (KeltoProcessor& processor, const char* file)
{
    const auto kept = juce::parseXML (juce::File (SUMIRA_TEST_DATA).getChildFile ("hostile-states").getChildFile (file));
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (kept == nullptr || xml == nullptr)
        return {};
    for (int i = 0; i < kept->getNumAttributes(); ++i)
        xml->setAttribute (kept->getAttributeName (i), kept->getAttributeValue (i));
    state.reset();
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    return state;
}

void restoreHostileState (benchmark::State& state, const char* file)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KeltoProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    juce::MemoryBlock empty;
    processor.getStateInformation (empty);
    const auto hostile = stateWithCaptureOf (processor, file);
    if (hostile.isEmpty())
        state.SkipWithError ("the state file could not be read");

    for (auto _ : state)
    {
        // From a state without a capture each time: the same data again would be known unreadable.
        state.PauseTiming();
        processor.setStateInformation (empty.getData(), (int) empty.getSize());
        const PeakMemory peak;
        state.ResumeTiming();
        processor.setStateInformation (hostile.getData(), (int) hostile.getSize());
        state.PauseTiming();
        peak.report (state);
        state.ResumeTiming();
    }
    state.SetLabel (processor.getCaptureSlot().errorText().substring (0, 90).toStdString());
}

// The loader thread's read of a capture file in one of the hostile shapes.
void loadHostileCaptureFile (benchmark::State& state, const char* shape)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sumira-bench-hostile.nam");
    for (const auto& text : sumira_test::hostileCaptureTexts())
        if (juce::String (text.name) == shape)
        {
            const auto bytes = text.make();
            file.replaceWithData (bytes.data(), bytes.size());
        }

    juce::String error;
    for (auto _ : state)
    {
        state.PauseTiming();
        const PeakMemory peak;
        state.ResumeTiming();
        auto capture = olnam::loadCaptureFile (file.getFullPathName(), 48000.0, error);
        benchmark::DoNotOptimize (capture.get());
        capture.reset();
        state.PauseTiming();
        peak.report (state);
        state.ResumeTiming();
    }
    file.deleteFile();
    state.SetLabel (error.substring (0, 90).toStdString());
}
} // namespace

BENCHMARK_CAPTURE (loadHostileCaptureFile, emptyObjects, "emptyObjects")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadHostileCaptureFile, zeros, "zeros")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreHostileState, overlongAfterBrace, "overlong-after-brace.xml")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreHostileState, emptyObjectsBomb, "empty-objects-bomb.xml")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreHostileState, zerosBomb, "zeros-bomb.xml")->Unit (benchmark::kMillisecond);
