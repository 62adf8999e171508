#pragma once

#include "editor/AmpVisualLayer.h"
#include "processor/taps/WaveFeed.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <vector>

// The animated picture behind the amp knobs: a scrolling envelope of the gated
// guitar signal in one of five styles (one per amp index, CAPTURE included),
// with particles thrown off by the signal's transients. It steps at the
// display's refreshes, reads the processor's waveform feed without a lock and
// draws transparently, fading its edges into backColour.
//
// Everything here runs on the message thread. Units: component pixels (y grows
// downward), seconds, and feed frames (1/120 s of signal, drawn as one column
// 2.5 px wide).
class AmpVisual : public juce::Component
{
public:
    enum ParticleType : int
    {
        Mote = 0, // rises slowly, wobbles sideways
        Ember,    // thrown up and left, falls under gravity
        Streak,   // thrown out, slowed by drag, carried with the waveform
        Arc,      // a fixed arch carried with the waveform
        Spark,    // thrown up, falls and bounces on the bottom edge
        Flash,    // a glow carried with the waveform
        Ring      // a widening ring carried with the waveform
    };

    // One particle; dead once age reaches life.
    struct Particle
    {
        float x, y;    // px
        float vx, vy;  // px/s
        float age, life; // s
        float size;    // a factor whose meaning depends on the kind
        float seed;    // a random number in [0, 1) fixed at spawn
        int kind;      // a ParticleType
    };

    // Reads `feed` (the processor's) for as long as the component lives; it
    // never writes it.
    explicit AmpVisual (const kelto::WaveFeed& feed);
    ~AmpVisual() override;

    // The amp index 0..4 picks the style (clamped); a new style cross-fades in
    // over 0.35 s, or shows at once without `crossFade` (the first style a
    // window shows).
    void setAmp (int ampIndex, bool crossFade = true);

    // The y of the envelope's zero line (the amp knobs' dial centres).
    void setBaseline (float y);

    // One display refresh at `timeSeconds`. The vertical-blank attachment calls
    // it while the component is on screen; tests and off-screen renderers call
    // it with chosen times.
    void onVBlank (double timeSeconds);

    // A component that is not on the desktop is never "showing", so it would
    // never step. With this on, the visual steps whenever it and its parents
    // are visible, on the desktop or not (for tests and snapshot renderers).
    void setStepsOffScreen (bool shouldStep) noexcept { stepsOffScreen = shouldStep; }

    void resized() override;
    void paint (juce::Graphics&) override;

    // The colour the edges fade into: the colour of what lies behind.
    juce::Colour backColour { 0xff171d24 };

    static constexpr int maxParticles = 260;

private:
    // One 2.5 px column of the envelope, rebuilt by every paint.
    struct Column
    {
        float x;
        float top;    // activity times the frame's shaped maximum
        float bottom; // activity times the frame's shaped minimum
        std::int64_t frame;
    };

    static constexpr int ringSize = kelto::WaveFeed::size;

    bool isShownForStepping() const;

    // The model.
    void advance (float dt);
    void consumeFrame (std::int64_t frame);
    void spawnForFrame (float strength, bool big);
    void spawnAmbient (float dt);
    void stepParticles (float dt);
    void addParticle (const Particle&);
    float columnLevel (float x) const;
    float nextRandom() noexcept;
    static float hash01 (std::int64_t n) noexcept;
    static float valueNoise (double x) noexcept;

    // The drawing. Everything the visual draws goes through one picture scope:
    // into the layer, at the display's resolution (laid over `g` when the
    // scope ends), or for comparison straight into `g`. The outermost scope
    // owns the layer; the steps of paint called on their own (by tests) open
    // their own.
    class PictureScope
    {
    public:
        PictureScope (AmpVisual&, juce::Graphics&);
        ~PictureScope();

    private:
        AmpVisual& visual;
        juce::Graphics& g;
        const bool owner;
    };
    void drawStyleLayer (juce::Graphics&, int layerStyle, float alpha);
    void drawGradientLayer (juce::Graphics&, float alpha);
    void drawFlameLayer (juce::Graphics&, float alpha);
    void drawGlowLayer (juce::Graphics&, float alpha);
    void drawStepLayer (juce::Graphics&, float alpha);
    void drawLatticeLayer (juce::Graphics&, float alpha);
    void drawParticles (juce::Graphics&);
    void drawParticle (juce::Graphics&, const Particle&, float lifeFraction);
    static juce::Rectangle<float> particleExtent (const Particle&, float lifeFraction);
    void drawEdgeFades (juce::Graphics&);
    void renderEdgeFades (float scale);
    void buildColumns();
    void prepareEnvelope (float up, float down, int passes);
    void envelopePath (juce::Path&, float k) const;
    void upperLine (juce::Path&) const;
    void lowerLine (juce::Path&) const;
    // The primitives every layer draws with: into the layer, else into `g`.
    void fill (juce::Graphics&, const juce::Path&, juce::Colour);
    void fill (juce::Graphics&, const juce::Path&, const juce::ColourGradient&);
    void stroke (juce::Graphics&, const juce::Path&, const juce::PathStrokeType&, juce::Colour);
    void strokeLine (juce::Graphics&, juce::Line<float>, float thickness, juce::Colour);
    void fillCircle (juce::Graphics&, float x, float y, float radius, juce::Colour);
    void fillLoneCircle (juce::Graphics&, float x, float y, float radius, juce::Colour);
    // The widest, faintest strokes, of the closed envelope (at k = 1) or of its
    // upper or lower line (rounded ends): as bands of columns in the layer,
    // else as the framework strokes them.
    void strokeEnvelopeWide (juce::Graphics&, float thickness, juce::Colour);
    void strokeLineWide (juce::Graphics&, bool upperSide, float thickness, juce::Colour);
    void linePoints (bool upperSide);
    float upperY (size_t column, float k = 1.0f) const { return baseline - envUpper[column] * scaleUp * k; }
    float lowerY (size_t column, float k = 1.0f) const { return baseline - envLower[column] * scaleDown * k; }

    // Written by the audio thread, read here without a lock: the counter once
    // per step, then only frames below it and within the last 1984 of it.
    const kelto::WaveFeed& feed;
    double lastTime = -1.0; // time of the last processed refresh
    std::array<float, ringSize> shapedMax {}, shapedMin {}; // shaped envelope, slot = frame & 2047
    // Next feed frame to consume. Frame numbers are signed so that bounds such
    // as `readCounter - 2047` stay meaningful near the start.
    std::int64_t readCounter = 0;
    bool started = false;   // reading position synchronised with the feed
    double scroll = 0.0;    // fractional frame number shown at the right edge
    std::array<float, 6> recentLevels {}; // slot = frame mod 6
    float follower = 0.05f; // peak follower of the raw envelope
    float activity = 0.0f;  // 0..1, eased presence of incoming frames
    float sinceFrame = 10.0f; // seconds since frames last arrived
    double clock = 0.0;     // animation time; a double so its steps stay even however long it runs
    float level = 0.0f;     // level of the last consumed frame
    float flash = 0.0f;     // 0..1, set by a hit in style 3
    int holdoff = 0;        // frames before another hit may be detected; stops at 0
    int style = 0, previousStyle = 0;
    float transition = 1.0f; // 0..1 cross-fade from previousStyle to style
    std::vector<Particle> particles; // live, in spawn (and drawing) order; never grows past maxParticles
    std::vector<Column> columns;     // drawing scratch: storage kept from paint to paint
    std::vector<float> envUpper, envLower, envScratch;
    // Paths refilled by every paint, their storage kept: the layer's envelope,
    // its upper and lower lines and any other path of a layer, a particle's or
    // circle's shape, and the outline of the stroke being drawn.
    juce::Path envelope, upper, lower, scratch, shape, strokeOutline;
    // The four edge fades as images at the display's resolution, redrawn when
    // the size, backColour or the display's scale changes.
    struct EdgeFade
    {
        juce::Image image;
        int x = 0, y = 0;
    };
    std::array<EdgeFade, 4> edgeFades;
    AmpVisualLayer layer;  // the picture at the display's resolution, laid over the window once per paint
    LineBands upperBand, lowerBand;           // a wide stroke's columns, refilled for each
    std::vector<juce::Point<float>> points;   // a line's points, refilled for each
    bool drawing = false;  // a PictureScope is open
    bool toLayer = false;  // it draws into the layer rather than into the graphics context
    bool inPlaceOnly = false; // draws everything with the framework's own calls (for comparison)
    juce::Rectangle<int> fadesSize;
    juce::Colour fadesColour;
    float fadesScale = 0.0f;
    std::uint64_t rng = 20261028; // 48-bit generator state
    float baseline = 0.0f;
    float scaleUp = 1.0f, scaleDown = 1.0f; // px per unit of shaped level above and below the baseline
    bool stepsOffScreen = false;
    juce::VBlankAttachment vblank; // declared last: attached last, released first

    friend struct AmpVisualTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpVisual)
};
