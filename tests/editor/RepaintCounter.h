#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace editortest
{
// Counts the repaints a component asks for: the framework hands every repaint
// of a component with a cached image to that image first. Install it with
// setCachedComponentImage and remove it (nullptr) before the counter goes.
struct RepaintCounter : juce::CachedComponentImage
{
    explicit RepaintCounter (int& counter) : count (counter) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++count, true; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++count, true; }
    void releaseResources() override {}
    int& count;
};
} // namespace editortest
