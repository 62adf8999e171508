// Closing the plug-in while it loads the largest capture file it reads (64 MiB):
// the time the processor's destructor takes, the stop of the load included,
// when it comes a given time after the load was asked for. Goal: under 1 s at
// any moment of the load. The whole load's time is measured beside it.

#include "processor/KeltoProcessor.h"
#include "support/LargestCapture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

namespace
{
// The file, written once per process under the temporary folder.
const juce::String& largestCaptureFile()
{
    static const juce::String path = [] {
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("sumira-bench-largest-capture.nam");
        const auto text = sumira_test::largestCaptureText();
        file.replaceWithData (text.data(), text.size());
        return file.getFullPathName();
    }();
    return path;
}

// Manual time: the processor's destruction only; argument: ms after the load was asked for.
void destroyDuringTheLargestLoad (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto& path = largestCaptureFile();
    for (auto _ : state)
    {
        auto processor = std::make_unique<KeltoProcessor>();
        processor->prepareToPlay (48000.0, 512);
        processor->getCaptureSlot().requestLoad (path);
        std::this_thread::sleep_for (std::chrono::milliseconds (state.range (0)));
        processor->getCaptureSlot().pollLoader(); // takes a finished load, as the timer would
        const bool stillLoading = processor->getCaptureSlot().isLoading();

        const auto start = std::chrono::steady_clock::now();
        processor.reset();
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        if (! stillLoading)
            state.SkipWithError ("the load ended before the processor was destroyed");
    }
}
BENCHMARK (destroyDuringTheLargestLoad)
    ->Arg (20)
    ->Arg (250)
    ->Arg (1000)
    ->Arg (3000)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);

// The whole load of the file, for scale.
void loadTheLargestCapture (benchmark::State& state)
{
    const auto& path = largestCaptureFile();
    for (auto _ : state)
    {
        juce::String error;
        auto capture = olnam::loadCaptureFile (path, 48000.0, error);
        if (capture == nullptr)
            state.SkipWithError (error.toRawUTF8());
        benchmark::DoNotOptimize (capture);
    }
}
BENCHMARK (loadTheLargestCapture)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace
