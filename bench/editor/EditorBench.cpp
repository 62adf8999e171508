// The window's costs on the message thread: painting all of it at 1100 x 640,
// and one 33 ms poll of the processor when nothing has changed.

#include "editor/KeltoEditor.h"
#include "processor/KeltoProcessor.h"
#include "processor/ParameterIds.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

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
} // namespace

BENCHMARK (editorFullPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (editorIdleTick)->Unit (benchmark::kMicrosecond);
