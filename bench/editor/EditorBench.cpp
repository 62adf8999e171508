// The window's costs on the message thread: painting all of it at 1100 x 640,
// one 33 ms poll of the processor when nothing has changed, and one frame of
// the amp's animation.

#include "DemoPhrase.h"
#include "editor/AmpVisualTestAccess.h"
#include "editor/KeltoEditor.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A processor with some sound settings and an open window, as a host shows it.
struct OpenWindow
{
    OpenWindow()
    {
        processor.setPlayConfigDetails (2, 2, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        for (const auto& id : { ParamID::delayOn, ParamID::reverbOn, ParamID::boostOn })
            processor.apvts.getParameter (id)->setValueNotifyingHost (1.0f);
        editor = std::make_unique<KeltoEditor> (processor);
        editor->timerCallback();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    KeltoProcessor processor;
    std::unique_ptr<KeltoEditor> editor;
};

// Drops every cached image in a component tree (the amp knobs keep one), so
// the next paint draws them again.
void invalidateCaches (juce::Component& component)
{
    if (auto* cache = component.getCachedComponentImage())
        cache->invalidateAll();
    for (auto* child : component.getChildren())
        invalidateCaches (*child);
}

// The whole window painted into an image. Argument 1: the amp knobs' cached
// images are redrawn too (as after an amp change); 0: they are reused.
void editorFullPaint (benchmark::State& state)
{
    const bool redrawCaches = state.range (0) != 0;
    OpenWindow window;
    auto& editor = *window.editor;
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);

    for (auto _ : state)
    {
        if (redrawCaches)
            invalidateCaches (editor);
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (550, 320));
    }
    state.SetLabel (redrawCaches ? "knob caches redrawn" : "knob caches reused");
}

// One poll of the processor with nothing to show: no peak, no parameter moved.
void editorIdleTick (benchmark::State& state)
{
    OpenWindow window;
    auto& editor = *window.editor;
    for (auto _ : state)
        editor.timerCallback();
}

// One displayed frame of the amp's animation in the window: the visual's step
// at a 60 Hz refresh, then the window's repaint of the visual's area as the
// window's peer does it (an image of that area, the whole window painted
// through it): the amp panel beneath, the visual, the amp knobs from their
// cached images, the capture row with CAPTURE and the captions painted over
// the children. The demo phrase plays through the processor, and the particle
// store is kept full (260, topped up with bursts of the style before every
// frame). Arguments: the amp (the style); 1 to hold a cross-fade from the amp
// before it at half-way; the display scale in percent (the peer paints into an
// image of the area's physical pixels through that scale).
// Counters: the median and 99th percentile of the frame times in ms (the mean
// is the benchmark's own time), and the median of the processor time each
// frame took, which leaves out the time other programs held the core and so
// stays steadier on a busy machine.
void editorAnimationFrame (benchmark::State& state)
{
    using Access = AmpVisualTestAccess;
    const int amp = (int) state.range (0);
    const bool crossFade = state.range (1) != 0;
    const float scale = (float) state.range (2) / 100.0f;
    const double refresh = 1.0 / 60.0;
    const int samplesPerRefresh = 800;

    OpenWindow window;
    auto& editor = *window.editor;
    auto& processor = window.processor;
    auto* ampParameter = processor.apvts.getParameter (ParamID::amp);
    for (const int shown : { (amp + 4) % 5, amp })
    {
        ampParameter->setValueNotifyingHost (ampParameter->convertTo0to1 ((float) shown));
        editor.timerCallback(); // the amp change reaches the visual, which starts its cross-fade
    }

    editor.setVisible (true); // as a host shows it
    auto& visual = editor.getAmpVisual();
    visual.setStepsOffScreen (true);
    const auto area = visual.getBounds();
    const auto physical = (area.toFloat() * scale).getSmallestIntegerContainer();
    juce::Image image (juce::Image::RGB, physical.getWidth(), physical.getHeight(), true);

    const auto phrase = sumira::host::makeDemoPhrase (48000.0);
    juce::AudioBuffer<float> block (2, samplesPerRefresh);
    juce::MidiBuffer midi;
    int position = 0;
    double t = 100.0;
    visual.onVBlank (t);

    std::vector<double> frameMs, frameCpuMs;
    frameMs.reserve (state.max_iterations);
    frameCpuMs.reserve (state.max_iterations);
    for (auto _ : state)
    {
        // Not timed: the audio thread's share, and keeping the picture as busy as it gets.
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samplesPerRefresh; ++i)
                block.setSample (c, i, phrase.getSample (0, (position + i) % phrase.getNumSamples()));
        position = (position + samplesPerRefresh) % phrase.getNumSamples();
        processor.processBlock (block, midi);
        while ((int) Access::particles (visual).size() < AmpVisual::maxParticles)
            Access::spawnForFrame (visual, 1.0f, true);
        if (crossFade)
            Access::transition (visual) = 0.5f - (float) refresh / 0.35f;
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const auto cpuStart = std::clock();
        visual.onVBlank (t += refresh);
        {
            juce::Graphics g (image);
            g.setOrigin (-physical.getPosition());
            g.addTransform (juce::AffineTransform::scale (scale));
            g.reduceClipRegion (area);
            editor.paintEntireComponent (g, true);
        }
        frameCpuMs.push_back (1000.0 * (double) (std::clock() - cpuStart) / CLOCKS_PER_SEC);
        frameMs.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }

    std::sort (frameMs.begin(), frameMs.end());
    std::sort (frameCpuMs.begin(), frameCpuMs.end());
    state.counters["median_ms"] = frameMs[frameMs.size() / 2];
    state.counters["p99_ms"] = frameMs[std::min (frameMs.size() - 1, frameMs.size() * 99 / 100)];
    state.counters["median_cpu_ms"] = frameCpuMs[frameCpuMs.size() / 2];
    state.counters["particles"] = (double) Access::particles (visual).size();
    state.SetLabel (std::string (crossFade ? "cross-fade at half-way" : "one style") + " at "
                    + std::to_string (state.range (2)) + " %");
}
} // namespace

BENCHMARK (editorFullPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (editorIdleTick)->Unit (benchmark::kMicrosecond);
// 720 frames: the six-second phrase twice at 60 frames a second.
BENCHMARK (editorAnimationFrame)
    ->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 1 }, { 100, 125, 150, 200 } })->Iterations (720)->Unit (benchmark::kMillisecond);
