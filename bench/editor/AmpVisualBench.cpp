#include "DemoPhrase.h"
#include "editor/AmpVisualTestAccess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Access = AmpVisualTestAccess;

// One displayed frame of the amp visual at the window's size: a step of 1/60 s
// over the demo phrase, then a paint of the visual's area (its background and
// the visual) into an image. Arguments: the style; 1 to hold a cross-fade from
// the style before it at half-way; 1 to keep the particle store full (260, the
// worst case: bursts of the style topped up before every frame), 0 for the
// particles the phrase throws.
// Counters: the median and 99th percentile of the frame times in ms (the mean
// is the benchmark's own time), and the median of the processor time each
// frame took, which leaves out the time other programs held the core and so
// stays steadier on a busy machine.
void ampVisualFrame (benchmark::State& state)
{
    const int style = (int) state.range (0);
    const bool crossFade = state.range (1) != 0;
    const bool fillStore = state.range (2) != 0;
    const float dt = 1.0f / 60.0f;
    const int samplesPerRefresh = 800;

    juce::ScopedJuceInitialiser_GUI gui;
    const auto phrase = sumira::host::makeDemoPhrase (48000.0);
    auto feed = std::make_unique<kelto::WaveFeed>();
    feed->prepare (48000.0);
    auto visual = std::make_unique<AmpVisual> (*feed);
    visual->setSize (688, 202);
    visual->setBaseline (134.0f);
    visual->setAmp (crossFade ? (style + 4) % 5 : style);
    visual->setAmp (style);

    juce::Image image (juce::Image::ARGB, visual->getWidth(), visual->getHeight(), true);
    std::vector<double> frameMs, frameCpuMs;
    frameMs.reserve (state.max_iterations);
    frameCpuMs.reserve (state.max_iterations);
    int position = 0;

    for (auto _ : state)
    {
        // Not timed: the audio thread's share, and keeping the picture as busy as it gets.
        state.PauseTiming();
        for (int i = 0; i < samplesPerRefresh; ++i, position = (position + 1) % phrase.getNumSamples())
            feed->push (phrase.getSample (0, position));
        if (fillStore)
            while ((int) Access::particles (*visual).size() < AmpVisual::maxParticles)
                Access::spawnForFrame (*visual, 1.0f, true);
        if (crossFade)
            Access::transition (*visual) = 0.5f - dt / 0.35f;
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const auto cpuStart = std::clock();
        Access::advance (*visual, dt);
        {
            juce::Graphics g (image);
            g.fillAll (visual->backColour);
            visual->paint (g);
        }
        frameCpuMs.push_back (1000.0 * (double) (std::clock() - cpuStart) / CLOCKS_PER_SEC);
        frameMs.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }

    std::sort (frameMs.begin(), frameMs.end());
    std::sort (frameCpuMs.begin(), frameCpuMs.end());
    state.counters["median_ms"] = frameMs[frameMs.size() / 2];
    state.counters["median_cpu_ms"] = frameCpuMs[frameCpuMs.size() / 2];
    state.counters["p99_ms"] = frameMs[std::min (frameMs.size() - 1, frameMs.size() * 99 / 100)];
    state.counters["particles"] = (double) Access::particles (*visual).size();
    state.SetLabel (std::string (crossFade ? "cross-fade at half-way" : "one style")
                    + (fillStore ? ", store full" : ", particles as thrown"));
}
} // namespace

// 720 frames: the six-second phrase twice at 60 frames a second.
BENCHMARK (ampVisualFrame)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 1 }, { 1, 0 } })->Iterations (720)->Unit (benchmark::kMillisecond);
