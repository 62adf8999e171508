#pragma once

#include "editor/AmpVisual.h"

#include <array>
#include <vector>

// Reaches the amp visual's model state and private steps, for its tests and
// its benchmark.
struct AmpVisualTestAccess
{
    using Particle = AmpVisual::Particle;

    static std::vector<Particle>& particles (AmpVisual& v) { return v.particles; }
    static std::array<float, AmpVisual::ringSize>& shapedMax (AmpVisual& v) { return v.shapedMax; }
    static std::array<float, AmpVisual::ringSize>& shapedMin (AmpVisual& v) { return v.shapedMin; }
    static std::int64_t& readCounter (AmpVisual& v) { return v.readCounter; }
    static double& scroll (AmpVisual& v) { return v.scroll; }
    static double& clock (AmpVisual& v) { return v.clock; }
    static float& activity (AmpVisual& v) { return v.activity; }
    static float& follower (AmpVisual& v) { return v.follower; }
    static float& level (AmpVisual& v) { return v.level; }
    static float& flash (AmpVisual& v) { return v.flash; }
    static float& transition (AmpVisual& v) { return v.transition; }
    static int& holdoff (AmpVisual& v) { return v.holdoff; }
    static int& style (AmpVisual& v) { return v.style; }
    static int& previousStyle (AmpVisual& v) { return v.previousStyle; }
    static std::uint64_t& rng (AmpVisual& v) { return v.rng; }
    static float scaleUp (const AmpVisual& v) { return v.scaleUp; }
    static float scaleDown (const AmpVisual& v) { return v.scaleDown; }
    static size_t columnCount (const AmpVisual& v) { return v.columns.size(); }
    // Draws with the framework's own calls at 1:1 too, as on a scaled display.
    static bool& inPlaceOnly (AmpVisual& v) { return v.inPlaceOnly; }

    static void advance (AmpVisual& v, float dt) { v.advance (dt); }
    static void spawnForFrame (AmpVisual& v, float strength, bool big) { v.spawnForFrame (strength, big); }
    static void stepParticles (AmpVisual& v, float dt) { v.stepParticles (dt); }
    static void addParticle (AmpVisual& v, const Particle& p) { v.addParticle (p); }
    static float nextRandom (AmpVisual& v) { return v.nextRandom(); }

    // The steps of paint, for pictures composed by hand. Each step laid over
    // `g` on its own, or all of them together as paint lays them (one layer).
    static void buildColumns (AmpVisual& v) { v.buildColumns(); }
    template <typename Steps>
    static void asOnePicture (AmpVisual& v, juce::Graphics& g, Steps&& steps)
    {
        const AmpVisual::PictureScope picture (v, g);
        steps();
    }
    static void drawStyleLayer (AmpVisual& v, juce::Graphics& g, int style, float alpha) { v.drawStyleLayer (g, style, alpha); }
    static void drawParticles (AmpVisual& v, juce::Graphics& g) { v.drawParticles (g); }
    static void drawEdgeFades (AmpVisual& v, juce::Graphics& g) { v.drawEdgeFades (g); }
};
