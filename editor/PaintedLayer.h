#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A see-through component that only paints, with what its owner draws. It
// takes no mouse events, so everything beneath it is used as if it were not
// there; as a child it lies under any sibling added after it (the window's
// tooltips among them), which painting over the children could not.
class PaintedLayer : public juce::Component
{
public:
    using Painter = std::function<void (juce::Graphics&)>;

    explicit PaintedLayer (Painter p) : painter (std::move (p))
    {
        setInterceptsMouseClicks (false, false);
        setOpaque (false);
    }

    void paint (juce::Graphics& g) override
    {
        if (painter)
            painter (g);
    }

private:
    Painter painter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PaintedLayer)
};
