// Restoring the saved states kept in tests/data/hostile-states on a prepared
// processor, as a host's setStateInformation does: the capture data is decoded,
// inflated to just under 64 MiB and refused. Time per restore and the counter
// "peak_MB", the most memory held above what was held before it.

#include "PeakMemory.h"
#include "processor/KeltoProcessor.h"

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
} // namespace

BENCHMARK_CAPTURE (restoreHostileState, overlongAfterBrace, "overlong-after-brace.xml")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreHostileState, emptyObjectsBomb, "empty-objects-bomb.xml")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreHostileState, zerosBomb, "zeros-bomb.xml")->Unit (benchmark::kMillisecond);
