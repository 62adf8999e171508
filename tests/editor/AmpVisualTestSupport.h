#pragma once

#include "DemoPhrase.h"
#include "editor/AmpVisualTestAccess.h"

#include <algorithm>
#include <memory>

namespace ampvisualtest
{
using Access = AmpVisualTestAccess;
using Particle = AmpVisual::Particle;

constexpr int width = 688, height = 202;
constexpr float baseline = 134.0f;

// A feed of two samples per frame, so one frame is pushed as its maximum and
// then its minimum.
inline std::unique_ptr<kelto::WaveFeed> makeFeed()
{
    auto feed = std::make_unique<kelto::WaveFeed>();
    feed->prepare (240.0);
    return feed;
}

inline void pushFrame (kelto::WaveFeed& feed, float hi, float lo = 0.0f)
{
    feed.push (hi);
    feed.push (lo);
}

inline void pushFrames (kelto::WaveFeed& feed, int count, float hi, float lo = 0.0f)
{
    for (int i = 0; i < count; ++i)
        pushFrame (feed, hi, lo);
}

// A visual of the window's size and baseline, stepping off screen, showing
// `style` with no cross-fade pending.
inline std::unique_ptr<AmpVisual> makeVisual (const kelto::WaveFeed& feed, int style = 0)
{
    auto visual = std::make_unique<AmpVisual> (feed);
    visual->setSize (width, height);
    visual->setBaseline (baseline);
    visual->setStepsOffScreen (true);
    visual->setVisible (true);
    visual->setAmp (style);
    Access::transition (*visual) = 1.0f;
    return visual;
}

inline juce::Image render (AmpVisual& visual)
{
    juce::Image image (juce::Image::ARGB, std::max (visual.getWidth(), 1), std::max (visual.getHeight(), 1), true);
    juce::Graphics g (image);
    visual.paint (g);
    return image;
}

// Plays the demo phrase (48 kHz) into the feed for `seconds`, refreshing the
// visuals at 60 Hz from `startTime`; returns the time of the last refresh.
template <typename... Visuals>
double playDemoPhrase (kelto::WaveFeed& feed, double seconds, double startTime, Visuals&... visuals)
{
    static const auto phrase = sumira::host::makeDemoPhrase (48000.0);
    feed.prepare (48000.0);
    const int perRefresh = 800;
    const int refreshes = (int) (seconds * 60.0);
    double t = startTime;
    for (int r = 0; r < refreshes; ++r)
    {
        for (int i = 0; i < perRefresh; ++i)
            feed.push (phrase.getSample (0, (r * perRefresh + i) % phrase.getNumSamples()));
        t = startTime + r / 60.0;
        (visuals.onVBlank (t), ...);
    }
    return t;
}
} // namespace ampvisualtest
