/*
 * Paints the amp visual for each frame: buildColumns turns the ring buffers into one column per
 * frame across the width, then an owning PictureScope sends every fill of the style layers and
 * particles into the AmpVisualLayer (or straight into the Graphics when inPlaceOnly is set), and
 * the layer is laid over the window when that scope closes. During a style change the outgoing
 * style is drawn first, at the remaining share of alpha, and the incoming one over it. Each style
 * layer first calls prepareEnvelope, reshapes envUpper and envLower, then builds its paths and
 * strokes them through the drawing primitives. The primitives share the reusable paths shape,
 * scratch, strokeOutline and points, so each path is rebuilt just before it is drawn. The edge
 * fades are laid over last, outside the layer, from images that are rebuilt only when size,
 * backColour or scale change.
 */
#include "editor/AmpVisual.h"
#include "editor/AmpVisualColours.h"
#include "editor/DevicePixels.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
namespace colours = AmpVisualColours;

// Each frame gets one column this many units wide; buildColumns spaces the columns by it, and the
// step layer's 3-frame blocks are 7.5 units apart.
constexpr float columnWidth = 2.5f;
constexpr float pi = juce::MathConstants<float>::pi;

// A colour at an alpha given as a fraction; fractions outside 0..1 saturate.
juce::Colour at (juce::Colour colour, float alpha)
{
    // For example at (c, 1.3f) is fully opaque and at (c, -0.2f) is fully transparent, which the
    // primitives then skip without building a path.
    return colour.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

// Curved joins with butt ends; roundedStroke below differs only in its rounded ends.
juce::PathStrokeType curvedStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt };
}

juce::PathStrokeType roundedStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// Every fill makes the renderer set up, sort and walk a table with a row for
// each row of the current clip, a good part of what a small shape costs. Cut
// down to the shape's surroundings (with a margin for its anti-aliased
// fringe), the clip still holds the whole shape, so the pixels drawn are
// exactly the same; a shape wholly outside the clip is not drawn at all.
template <typename Draw>
void drawWithin (juce::Graphics& g, juce::Rectangle<float> extent, Draw&& draw)
{
    // The margin of 2 units holds the anti-aliased fringe. For example extent (3.4, 5.6, 2, 2) has
    // integer container (3, 5, 3, 3), which becomes (1, 3, 7, 7).
    const auto area = extent.getSmallestIntegerContainer().expanded (2);
    if (! g.clipRegionIntersects (area))
        return;
    // The saved state puts back the caller's clip as soon as draw returns, so the reduced clip
    // never reaches later shapes.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (area);
    draw();
}

juce::Rectangle<float> circleExtent (float x, float y, float radius)
{
    // The absolute value keeps the rectangle valid for a negative radius.
    radius = std::abs (radius);
    return { x - radius, y - radius, 2.0f * radius, 2.0f * radius };
}

juce::Rectangle<float> lineExtent (juce::Line<float> line, float thickness)
{
    // The rectangle spans both endpoints and grows by half the thickness on every side, so it
    // holds the butt-ended segment at any angle.
    return juce::Rectangle<float> (line.getStart(), line.getEnd()).expanded (0.5f * thickness);
}

std::int64_t floorDiv3 (std::int64_t n)
{
    // Rounds towards minus infinity, whereas C++ division truncates towards zero: 5 gives 1, -1
    // gives -1, -4 gives -2, -3 gives -1.
    return n >= 0 ? n / 3 : -((-n + 2) / 3);
}
} // namespace

// Scopes nest. Only the outermost one, opened while nothing is being drawn, owns the picture: it
// picks the target and starts the layer. So drawStyleLayer or drawParticles get a layer whether
// they are called from paint or on their own.
AmpVisual::PictureScope::PictureScope (AmpVisual& v, juce::Graphics& graphics)
    : visual (v), g (graphics), owner (! v.drawing)
{
    if (! owner)
        return;
    visual.drawing = true;
    // The target is chosen once per picture; every primitive reads toLayer to route its fill.
    visual.toLayer = ! visual.inPlaceOnly;
    if (visual.toLayer)
        visual.layer.begin (visual.getWidth(), visual.getHeight(), DevicePixels::scaleOf (g));
}

AmpVisual::PictureScope::~PictureScope()
{
    if (! owner)
        return;
    // The owner lays the finished layer over the window only when it is destroyed, after every
    // nested drawing has gone into the image.
    if (visual.toLayer)
        visual.layer.drawOnto (g);
    visual.drawing = false;
}

void AmpVisual::paint (juce::Graphics& g)
{
    // An empty component has nothing to draw and no layer to size.
    if (getWidth() < 1 || getHeight() < 1)
        return;

    // Built once per paint, before any style layer or particle reads the columns.
    buildColumns();
    {
        // The inner block closes the picture, and so lays the layer over, before the edge fades
        // are drawn on top of it.
        const PictureScope picture (*this, g);
        // Cross-fade: at transition 0.25 the previous style is drawn at alpha 0.75 and the current
        // one at 0.25 over it. When both styles are the same, only one layer is drawn.
        if (transition < 1.0f && previousStyle != style)
            drawStyleLayer (g, previousStyle, 1.0f - transition);
        drawStyleLayer (g, style, transition);
        drawParticles (g);
    }
    drawEdgeFades (g);
}

void AmpVisual::drawStyleLayer (juce::Graphics& g, int layerStyle, float alpha)
{
    // A near-zero alpha would draw nothing visible, so the whole layer, envelope work included, is
    // skipped.
    if (alpha <= 0.001f)
        return;
    const PictureScope picture (*this, g);
    // Style 3, and any number not listed, draws the step layer.
    switch (layerStyle)
    {
        case 0: drawGradientLayer (g, alpha); break;
        case 1: drawFlameLayer (g, alpha); break;
        case 2: drawGlowLayer (g, alpha); break;
        case 4: drawLatticeLayer (g, alpha); break;
        default: drawStepLayer (g, alpha); break;
    }
}

//==============================================================================
// The drawing primitives. A colour whose alpha byte is 0 leaves every pixel as
// it was, so its shape is not built at all.

void AmpVisual::fill (juce::Graphics& g, const juce::Path& path, juce::Colour colour)
{
    // Only the solid-colour fill has this check; a gradient fill is always drawn.
    if (colour.isTransparent())
        return;
    if (toLayer)
    {
        layer.fillPath (path, colour);
        return;
    }
    g.setColour (colour);
    g.fillPath (path);
}

void AmpVisual::fill (juce::Graphics& g, const juce::Path& path, const juce::ColourGradient& gradient)
{
    // The layer only takes vertical gradients, and every gradient passed here has both points at x
    // 0.
    if (toLayer)
    {
        layer.fillPath (path, gradient);
        return;
    }
    g.setGradientFill (gradient);
    g.fillPath (path);
}

// What Graphics::strokePath does, with the outline built into storage kept
// from stroke to stroke instead of a new path grown each time.
void AmpVisual::stroke (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type, juce::Colour colour)
{
    if (colour.isTransparent())
        return;
    // The display's scale is passed as the extra accuracy, so curves are flattened finely enough
    // for the device pixels. The outline reuses strokeOutline's storage.
    type.createStrokedPath (strokeOutline, path, {}, DevicePixels::scaleOf (g));
    fill (g, strokeOutline, colour);
}

// What Graphics::drawLine does: a butt-ended segment filled as a path.
void AmpVisual::strokeLine (juce::Graphics& g, juce::Line<float> line, float thickness, juce::Colour colour)
{
    if (colour.isTransparent())
        return;
    shape.clear();
    // addLineSegment gives a rectangle along the line, that is, butt ends.
    shape.addLineSegment (line, thickness);
    fill (g, shape, colour);
}

// What Graphics::fillEllipse does, in a path kept from circle to circle.
void AmpVisual::fillCircle (juce::Graphics& g, float x, float y, float radius, juce::Colour colour)
{
    if (colour.isTransparent())
        return;
    shape.clear();
    shape.addEllipse ({ x - radius, y - radius, 2.0f * radius, 2.0f * radius });
    fill (g, shape, colour);
}

// A circle with nothing else drawn around it: drawn into `g`, inside a clip cut
// to its size.
void AmpVisual::fillLoneCircle (juce::Graphics& g, float x, float y, float radius, juce::Colour colour)
{
    // Fills into the layer don't go through the renderer's per-fill clip table, so only in-place
    // drawing gains from the cut-down clip.
    if (toLayer)
        fillCircle (g, x, y, radius, colour);
    else
        drawWithin (g, circleExtent (x, y, radius), [&] { fillCircle (g, x, y, radius, colour); });
}

// The line's points in the layer's pixels.
void AmpVisual::linePoints (bool upperSide)
{
    // LineBands work in image pixels, so both coordinates are multiplied by the layer's scale.
    const float s = layer.getScale();
    points.resize (columns.size());
    for (size_t i = 0; i < columns.size(); ++i)
        points[i] = { s * columns[i].x, s * (upperSide ? upperY (i) : lowerY (i)) };
}

void AmpVisual::strokeEnvelopeWide (juce::Graphics& g, float thickness, juce::Colour colour)
{
    if (! toLayer)
    {
        stroke (g, envelope, curvedStroke (thickness), colour);
        return;
    }
    // A closed outline needs at least two columns. A transparent colour is skipped here because
    // the bands would still be built.
    if (colour.isTransparent() || columns.size() < 2)
        return;
    // Its two sides, and the two short edges that close it at the ends, in
    // the layer's pixels.
    const float s = layer.getScale();
    // Band radius in image pixels: thickness 7 at scale 2 gives 7 px, that is, half of 14 px.
    const float radius = 0.5f * thickness * s;
    const auto last = columns.size() - 1;
    upperBand.reset (layer.getPixelWidth());
    linePoints (true);
    upperBand.addLine (points.data(), points.size(), radius);
    // The two vertical end segments close the outline at the first and last columns. upperBand
    // holds the upper side plus both ends and lowerBand holds the lower side, and fillBands fills
    // their union, so where the sides meet no pixel is covered twice.
    const auto end = [&] (size_t i) { upperBand.addSegment ({ s * columns[i].x, s * upperY (i) }, { s * columns[i].x, s * lowerY (i) }, radius); };
    end (0);
    end (last);
    lowerBand.reset (layer.getPixelWidth());
    linePoints (false);
    lowerBand.addLine (points.data(), points.size(), radius);
    layer.fillBands (upperBand, &lowerBand, colour);
}

void AmpVisual::strokeLineWide (juce::Graphics& g, bool upperSide, float thickness, juce::Colour colour)
{
    if (! toLayer)
    {
        stroke (g, upperSide ? upper : lower, roundedStroke (thickness), colour);
        return;
    }
    if (colour.isTransparent() || columns.empty())
        return;
    upperBand.reset (layer.getPixelWidth());
    linePoints (upperSide);
    // One open line of bands; unlike the in-place rounded stroke, it has no separate caps.
    upperBand.addLine (points.data(), points.size(), 0.5f * thickness * layer.getScale());
    layer.fillBands (upperBand, nullptr, colour);
}

void AmpVisual::buildColumns()
{
    const auto w = (float) getWidth();
    // Enough columns to span the width, plus three more off the left edge. For width 100: ceil
    // (40) + 3 = 43 columns, the last at 100 - (42 + fraction) * 2.5, so at least 5 units past the
    // left edge.
    const auto n = (size_t) std::ceil (w / columnWidth) + 3;
    // The whole part of scroll is the newest frame; the fraction slides every column left between
    // frames. For scroll 41.6 the newest frame is 41 and column 0 sits at w - 1.5.
    const auto newest = (std::int64_t) std::floor (scroll);
    const auto fraction = (float) (scroll - (double) newest);

    columns.clear();
    for (size_t i = 0; i < n; ++i)
    {
        const auto frame = newest - (std::int64_t) i;
        // Columns whose frame has no data keep top and bottom at 0 and still get a position.
        Column column { w - ((float) i + fraction) * columnWidth, 0.0f, 0.0f, frame };
        // Only frames already consumed and still in the rings; the test is in
        // signed arithmetic, before the frame picks a slot.
        if (frame >= 0 && frame <= readCounter - 1 && frame >= readCounter - (ringSize - 1))
        {
            // Masking with ringSize - 1 picks the slot as frame modulo ringSize when ringSize is a
            // power of two. The test above keeps out frames whose slot may already hold a newer
            // one.
            const auto slot = (size_t) (frame & (ringSize - 1));
            // Both extremes are scaled by activity.
            column.top = activity * shapedMax[slot];
            column.bottom = activity * shapedMin[slot];
        }
        columns.push_back (column);
    }
}

void AmpVisual::prepareEnvelope (float up, float down, int passes)
{
    const auto n = columns.size();
    envUpper.resize (n);
    envLower.resize (n);
    envScratch.resize (n);
    for (size_t i = 0; i < n; ++i)
    {
        // The upper side never dips below the baseline and the lower side never rises above it.
        envUpper[i] = std::max (columns[i].top, 0.0f);
        envLower[i] = std::min (columns[i].bottom, 0.0f);
    }

    // A 1-2-1 smoothing pass that keeps both end points. It reads from a copy, so each pass sees
    // only the previous pass's values: [0, 1, 0] becomes [0, 0.5, 0]. With passes 0 the values
    // stay as clamped.
    const auto smooth = [this, n] (std::vector<float>& v)
    {
        std::copy (v.begin(), v.end(), envScratch.begin());
        for (size_t i = 1; i + 1 < n; ++i)
            v[i] = 0.25f * envScratch[i - 1] + 0.5f * envScratch[i] + 0.25f * envScratch[i + 1];
    };
    for (int pass = 0; pass < passes; ++pass)
    {
        smooth (envUpper);
        smooth (envLower);
    }

    for (size_t i = 0; i < n; ++i)
    {
        // The margins are added after smoothing, so they shift every column equally.
        envUpper[i] += up;
        envLower[i] -= down;
    }
}

// Closed: along the upper points from the newest column, back along the lower.
void AmpVisual::envelopePath (juce::Path& path, float k) const
{
    path.clear();
    const auto n = columns.size();
    if (n < 2)
        return;
    // Three floats per lineTo for 2n points, plus room for the start and the close.
    path.preallocateSpace ((int) (6 * n + 4));
    path.startNewSubPath (columns[0].x, upperY (0, k));
    for (size_t i = 1; i < n; ++i)
        path.lineTo (columns[i].x, upperY (i, k));
    // Runs i from n - 1 down to 0 without an unsigned underflow, so the outline comes back along
    // the lower side.
    for (size_t i = n; i-- > 0;)
        path.lineTo (columns[i].x, lowerY (i, k));
    path.closeSubPath();
}

void AmpVisual::upperLine (juce::Path& path) const
{
    path.clear();
    path.preallocateSpace ((int) (3 * columns.size()));
    for (size_t i = 0; i < columns.size(); ++i)
        i == 0 ? path.startNewSubPath (columns[i].x, upperY (i)) : path.lineTo (columns[i].x, upperY (i));
}

void AmpVisual::lowerLine (juce::Path& path) const
{
    path.clear();
    path.preallocateSpace ((int) (3 * columns.size()));
    for (size_t i = 0; i < columns.size(); ++i)
        i == 0 ? path.startNewSubPath (columns[i].x, lowerY (i)) : path.lineTo (columns[i].x, lowerY (i));
}

// Style 0: a soft band in a vertical gradient, outlined, with twinkles.
void AmpVisual::drawGradientLayer (juce::Graphics& g, float a)
{
    prepareEnvelope (0.0f, 0.0f, 1);
    for (size_t i = 0; i < columns.size(); ++i)
    {
        // The noise takes both the frame number and the clock, so the wobble changes over time
        // while staying tied to its part of the waveform.
        const float n = 0.02f * valueNoise ((double) columns[i].frame * 0.08 + clock * 0.7);
        envUpper[i] += n + 0.03f;
        envLower[i] -= n + 0.025f;
    }

    envelopePath (envelope, 1.0f);
    // Faint rose at both extremes, with a coral stop at scaleUp / (scaleUp + scaleDown), the
    // baseline's place between them. For example scaleUp 30 and scaleDown 10 put the stop at 0.75.
    // Both points share x 0, so the gradient is vertical.
    juce::ColourGradient gradient (at (colours::rose, 0.03f * a), 0.0f, baseline - scaleUp,
                                   at (colours::rose, 0.03f * a), 0.0f, baseline + scaleDown, false);
    gradient.addColour (scaleUp / (scaleUp + scaleDown), at (colours::coral, 0.22f * a));
    fill (g, envelope, gradient);

    // The widest stroke goes through the bands; the thinner ones are stroked as outline paths.
    strokeEnvelopeWide (g, 7.0f, at (colours::coral, 0.05f * a));
    stroke (g, envelope, curvedStroke (3.0f), at (colours::coral, 0.12f * a));
    stroke (g, envelope, curvedStroke (1.2f), at (colours::rose.brighter (0.2f), 0.5f * a));

    // Twinkles on every second frame: chosen by frame number, so each stays
    // on its part of the waveform while the view scrolls.
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const auto frame = columns[i].frame;
        if ((frame & 1) != 0)
            continue;
        const float h1 = hash01 (frame);
        // Twinkles only where hash01 of the frame is at most 0.4 and the upper side is at least
        // 0.15, so quiet stretches get none.
        if (h1 > 0.4f || envUpper[i] < 0.15f)
            continue;
        const float h2 = hash01 (7 * frame + 3);
        // With h2 below 0.6 the twinkle sits above the baseline at 30% to 90% of the upper height;
        // otherwise it is placed by the lower side at a factor of h2 - 0.4, so h2 0.8 gives 0.4.
        const float y = h2 < 0.6f ? baseline - envUpper[i] * scaleUp * (0.3f + 0.6f * h2)
                                  : baseline - envLower[i] * scaleDown * (h2 - 0.4f);
        // blink runs from 0 to 1; h1 sets both its rate and its phase, so neighbouring twinkles
        // fall out of step.
        const auto blink = (float) (0.5 + 0.5 * std::sin ((5.0 * h1 + 3.0) * clock + 20.0 * h1));
        const float radius = 1.0f + 1.6f * hash01 (13 * frame + 5);
        fillLoneCircle (g, columns[i].x, y, radius,
                        at (colours::coral.interpolatedWith (colours::cream, blink),
                            (0.15f + 0.4f * blink) * a * std::min (1.5f * envUpper[i], 1.0f)));
    }
}

// Style 1: nested flame bands with dark flame lines inside the outer band.
void AmpVisual::drawFlameLayer (juce::Graphics& g, float a)
{
    // Three smoothing passes give the flame its rounder shape.
    prepareEnvelope (0.0f, 0.0f, 3);
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const float grow = 0.07f + 0.04f * (0.5f + 0.5f * valueNoise ((double) columns[i].frame * 0.03 + clock * 0.4));
        envUpper[i] += grow;
        envLower[i] -= 0.8f * grow;
    }
    // flicker swings between 0.76 and 1.0 and dims only the three inner bands.
    const auto flicker = (float) (0.88 + 0.12 * std::sin (1.4 * clock));

    envelopePath (envelope, 1.0f);
    // The outer envelope stays in envelope while scratch is reused for each inner band and then
    // for the flame lines.
    const auto& outer = envelope;
    strokeEnvelopeWide (g, 16.0f, at (colours::amber, 0.025f * a));
    strokeEnvelopeWide (g, 9.0f, at (colours::amber, 0.04f * a));

    struct Band
    {
        float k;
        juce::Colour colour;
        float alpha;
    };
    // Drawn from the outer band (k 1) inwards, so each smaller band lies over the larger ones.
    const Band bands[] = {
        { 1.0f, colours::emberRed, 0.24f * a },
        { 0.72f, colours::scarlet, 0.22f * a },
        { 0.46f, colours::amber, 0.24f * a * flicker },
        { 0.24f, colours::gold, 0.28f * a * flicker },
        { 0.09f, colours::paleGold, 0.3f * a * flicker },
    };
    for (const auto& band : bands)
    {
        if (band.k == 1.0f)
        {
            // The outer band reuses the path already built instead of rebuilding it for k 1.
            fill (g, outer, at (band.colour, band.alpha));
        }
        else
        {
            envelopePath (scratch, band.k);
            fill (g, scratch, at (band.colour, band.alpha));
        }
    }

    {
        // The flame lines show inside the outer band only.
        std::optional<juce::Graphics::ScopedSaveState> clipped;
        // In the layer the clip is a coverage mask cleared below. In place it is a saved state
        // held in the optional, so the Graphics clip is put back when this block ends.
        if (toLayer)
        {
            layer.clipToPath (outer);
        }
        else
        {
            clipped.emplace (g);
            g.reduceClipRegion (outer);
        }
        for (int j = 0; j < 4; ++j)
        {
            // scratch is free again here, since the inner bands have been filled.
            auto& line = scratch;
            line.clear();
            line.preallocateSpace ((int) (3 * columns.size()));
            for (size_t i = 0; i < columns.size(); ++i)
            {
                // Frame numbers only: the lines travel with the waveform.
                const float v = valueNoise ((double) columns[i].frame * 0.045 + 13.7 * j);
                // Positive noise puts the point above the baseline scaled by the upper side,
                // otherwise below it scaled by the lower side, at most 90% of the way.
                const float y = v > 0.0f ? baseline - v * envUpper[i] * scaleUp * 0.9f
                                         : baseline + v * envLower[i] * scaleDown * 0.9f;
                i == 0 ? line.startNewSubPath (columns[i].x, y) : line.lineTo (columns[i].x, y);
            }
            stroke (g, line, curvedStroke (1.6f), at (colours::soot, 0.22f * a));
        }
        // The layer's clip is cleared before the outline below, so the gold outline is not cut to
        // the outer band.
        if (toLayer)
            layer.clearClip();
    }

    stroke (g, outer, curvedStroke (1.1f), at (colours::gold, 0.3f * a));
}

// Style 2: a glowing double line with a glowing head at the newest column.
void AmpVisual::drawGlowLayer (juce::Graphics& g, float a)
{
    prepareEnvelope (0.0f, 0.0f, 1);
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const float grow = 0.025f + 0.015f * valueNoise ((double) columns[i].frame * 0.2 + clock * 3.0);
        envUpper[i] += grow;
        envLower[i] -= grow;
    }

    envelopePath (envelope, 1.0f);
    fill (g, envelope, at (colours::violet, 0.07f * a));

    upperLine (upper);
    lowerLine (lower);
    const struct
    {
        juce::Colour colour;
        float alpha, thickness;
    } strokes[] = {
        { colours::violet, 0.03f, 14.0f },
        { colours::violet, 0.06f, 8.0f },
        { colours::orchid, 0.14f, 4.0f },
        { colours::lilac, 0.85f, 1.5f },
    };
    for (const auto& s : strokes)
    {
        // The 14 and 8 unit strokes go through the bands; the 4 and 1.5 unit strokes are stroked
        // as paths.
        if (s.thickness >= 6.0f)
        {
            strokeLineWide (g, true, s.thickness, at (s.colour, s.alpha * a));
            strokeLineWide (g, false, s.thickness, at (s.colour, s.alpha * a));
            continue;
        }
        stroke (g, upper, roundedStroke (s.thickness), at (s.colour, s.alpha * a));
        stroke (g, lower, roundedStroke (s.thickness), at (s.colour, s.alpha * a));
    }

    if (columns.empty())
        return;
    // The head grows with the level. For v 0.5, r is 6.5 and the glow circles have radii 26, 19.5,
    // 13 and 6.5, under a core of radius 2.
    const float v = std::max (level * activity, 0.05f);
    const float r = 3.0f + 7.0f * v;
    for (const float y : { upperY (0), lowerY (0) })
    {
        const auto glow = [&] {
            for (const float radius : { 4.0f * r, 3.0f * r, 2.0f * r, r })
                fillCircle (g, columns[0].x, y, radius, at (colours::violet, 0.035f * a));
            fillCircle (g, columns[0].x, y, 2.0f, at (colours::lilac, 0.8f * a));
        };
        // In place, one clip around the largest glow circle (at least the core's radius) serves
        // all five circles.
        if (toLayer)
            glow();
        else
            drawWithin (g, circleExtent (columns[0].x, y, std::max (4.0f * r, 2.0f)), glow);
    }
}

// Style 3: stepped blocks of three frames, glowing orange after a hit.
void AmpVisual::drawStepLayer (juce::Graphics& g, float a)
{
    // No smoothing, so the blocks follow the raw clamped column values.
    prepareEnvelope (0.0f, 0.0f, 0);
    const auto n = (std::int64_t) columns.size();
    if (n == 0)
        return;

    const auto w = (float) getWidth();
    const auto newest = columns[0].frame;
    const float x0 = columns[0].x;

    // Blocks cover frames 3t..3t+2 whatever the scroll, so they keep their
    // place on the waveform; newest first.
    juce::RectangleList<float> blocks;
    // Block t covers frames 3t to 3t + 2, and its right edge is x0 + 2.5 * (3t + 2 - newest). For
    // newest 10, block 3 spans frames 9 to 11 and its right edge is x0 + 2.5. Blocks are visited
    // from newest to oldest until one lies past the left edge.
    for (auto t = floorDiv3 (newest);; --t)
    {
        const float right = x0 + columnWidth * (float) (3 * t + 2 - newest);
        if (right < -10.0f)
            break;
        if (right - 7.5f > w)
            continue;

        float highest = 0.0f, lowest = 0.0f;
        for (auto frame = 3 * t; frame <= 3 * t + 2; ++frame)
        {
            // A frame's column index is its distance from the newest frame; frames that have no
            // column add nothing.
            const auto index = newest - frame;
            if (index < 0 || index >= n)
                continue;
            highest = std::max (highest, envUpper[(size_t) index]);
            lowest = std::min (lowest, envLower[(size_t) index]);
        }
        // Heights are rounded up to twelfths with a floor of 0.03: a highest value of 0.2 gives
        // ceil (2.4) / 12 = 0.25.
        const float up = std::max (std::ceil (12.0f * highest) / 12.0f, 0.03f);
        const float down = std::max (std::ceil (-12.0f * lowest) / 12.0f, 0.03f);
        const float top = baseline - up * scaleDown; // both halves use the lower scale
        // Each block is 6 units wide in a 7.5-unit step, ending 0.75 before its right edge, so
        // neighbouring blocks leave a 1.5-unit gap.
        blocks.addWithoutMerging ({ right - 6.75f, top, 6.0f, baseline + down * scaleDown - top });
    }

    juce::ColourGradient gradient (at (colours::frost, 0.24f * a), 0.0f, baseline - scaleDown,
                                   at (colours::frost, 0.24f * a), 0.0f, baseline + scaleDown, false);
    gradient.addColour (0.5, at (colours::blue, 0.12f * a));
    // In the layer all blocks are filled as one path of rectangles, in a single gradient fill.
    if (toLayer)
    {
        scratch.clear();
        for (const auto& block : blocks)
            scratch.addRectangle (block);
        fill (g, scratch, gradient);
    }
    else
    {
        g.setGradientFill (gradient);
        g.fillRectList (blocks);
    }

    const auto fillRect = [&] (juce::Rectangle<float> r, juce::Colour colour) {
        if (colour.isTransparent())
            return;
        if (! toLayer)
        {
            g.setColour (colour);
            g.fillRect (r);
            return;
        }
        shape.clear();
        shape.addRectangle (r);
        fill (g, shape, colour);
    };
    for (const auto& block : blocks)
    {
        fillRect ({ block.getX(), block.getY(), 6.0f, 1.2f }, at (colours::frost, 0.45f * a));
        fillRect ({ block.getX(), block.getBottom() - 1.0f, 6.0f, 1.0f }, at (colours::frost, 0.3f * a));

        const float right = block.getX() + 6.75f;
        // The orange glow fades out over 70 units from the right edge: a block ending at w - 35
        // gets half of flash.
        const float glow = std::max (1.0f - (w - right) / 70.0f, 0.0f) * flash;
        if (glow > 0.01f)
            fillRect (block, at (colours::orange, 0.45f * glow * a));
    }
}

// Style 4: a lattice between every eighth frame, thin lines and nodes.
void AmpVisual::drawLatticeLayer (juce::Graphics& g, float a)
{
    prepareEnvelope (0.0f, 0.0f, 1);
    if (columns.empty())
        return;
    for (size_t i = 0; i < columns.size(); ++i)
    {
        // The lattice shape is squeezed to 78% of the envelope plus a 0.02 margin.
        envUpper[i] = 0.78f * envUpper[i] + 0.02f;
        envLower[i] = 0.78f * envLower[i] - 0.02f;
    }

    envelopePath (envelope, 1.0f);
    fill (g, envelope, at (colours::steel, 0.05f * a));

    auto& lattice = scratch;
    lattice.clear();
    // previous is the last column whose frame is a multiple of 8. Each such pair of columns is
    // joined by two crossing lines, upper to lower and lower to upper.
    std::optional<size_t> previous;
    for (size_t i = 0; i < columns.size(); ++i)
    {
        if ((columns[i].frame & 7) != 0)
            continue;
        if (previous)
        {
            const auto p = *previous;
            lattice.startNewSubPath (columns[p].x, upperY (p));
            lattice.lineTo (columns[i].x, lowerY (i));
            lattice.startNewSubPath (columns[p].x, lowerY (p));
            lattice.lineTo (columns[i].x, upperY (i));
        }
        previous = i;
    }
    stroke (g, lattice, juce::PathStrokeType (0.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
            at (colours::steel, 0.07f * a));

    upperLine (upper);
    lowerLine (lower);
    for (const bool upperSide : { true, false })
    {
        strokeLineWide (g, upperSide, 6.0f, at (colours::steel, 0.08f * a));
        stroke (g, upperSide ? upper : lower, roundedStroke (1.2f), at (colours::ice, 0.55f * a));
    }

    for (size_t i = 0; i < columns.size(); ++i)
    {
        if ((columns[i].frame & 7) != 0)
            continue;
        // m goes from 0 to 1 with the larger side's height and sets both the node's radius and its
        // alpha.
        const float m = std::min (1.4f * std::max (envUpper[i], -envLower[i]), 1.0f);
        const float radius = 1.2f + 1.4f * m;
        const auto colour = at (colours::ice, (0.15f + 0.45f * m) * a);
        fillLoneCircle (g, columns[i].x, upperY (i), radius, colour);
        fillLoneCircle (g, columns[i].x, lowerY (i), radius, colour);
    }
}

// In spawn order, so later particles cover earlier ones. Round particles
// (motes, embers, rings) are stamped into the layer from masks and the others
// filled into it; drawn in place (for comparison), each is drawn inside a clip
// cut to its size.
void AmpVisual::drawParticles (juce::Graphics& g)
{
    const PictureScope picture (*this, g);
    for (const auto& p : particles)
    {
        // The life fraction runs from 0 at birth to 1 at the end of life.
        const float s = p.age / p.life;
        if (toLayer)
            drawParticle (g, p, s);
        else
            drawWithin (g, particleExtent (p, s), [&] { drawParticle (g, p, s); });
    }
}

// Everything drawParticle may touch for a particle at life fraction s.
juce::Rectangle<float> AmpVisual::particleExtent (const Particle& p, float s)
{
    switch (p.kind)
    {
        // Each extent holds the largest shape drawParticle draws for that kind: here the mote's
        // glow of radius 3.2 * size.
        case Mote: return circleExtent (p.x, p.y, 3.2f * p.size);
        case Ember: return circleExtent (p.x, p.y, 4.0f * p.size);
        case Streak: return lineExtent ({ p.x, p.y, p.x - 0.06f * p.vx, p.y - 0.06f * p.vy }, 3.5f);
        case Arc:
        {
            const float half = std::abs (0.5f * p.size);
            // c is the arc's control height, as in drawParticle. The 2.5 margin is half the 5-unit
            // stroke.
            const float c = p.y - (0.5f * s + 0.35f) * p.size * 1.3f;
            return juce::Rectangle<float>::leftTopRightBottom (p.x - half, std::min (p.y, c), p.x + half, std::max (p.y, c))
                .expanded (2.5f);
        }
        case Spark: return lineExtent ({ p.x, p.y, p.x - 0.025f * p.vx, p.y - 0.025f * p.vy }, 1.3f);
        case Ring:
        {
            const float radius = 5.0f + 34.0f * p.size * std::sqrt (s);
            // The larger of the outer ring's reach (its radius plus half of its 1.2 thickness) and
            // the inner ring's (0.6 of the radius plus half of its 3 thickness).
            return circleExtent (p.x, p.y, std::max (std::abs (radius) + 0.6f, 0.6f * std::abs (radius) + 1.5f));
        }
        // The largest flash circle, j = 5.
        default: return circleExtent (p.x, p.y, 5.0f * (10.0f * p.size + 8.0f));
    }
}

void AmpVisual::drawParticle (juce::Graphics& g, const Particle& p, float s)
{
    const auto circle = [&] (juce::Colour colour, float alpha, float radius)
    {
        // In the layer round particles are stamped from masks; in place they are filled as ellipse
        // paths.
        if (toLayer)
            layer.fillCircle (p.x, p.y, radius, at (colour, alpha));
        else
            fillCircle (g, p.x, p.y, radius, at (colour, alpha));
    };
    const auto ring = [&] (juce::Colour colour, float alpha, float radius, float thickness)
    {
        const auto c = at (colour, alpha);
        if (toLayer)
        {
            layer.strokeCircle (p.x, p.y, radius, thickness, c);
        }
        else if (! c.isTransparent())
        {
            g.setColour (c);
            g.drawEllipse (p.x - radius, p.y - radius, 2.0f * radius, 2.0f * radius, thickness);
        }
    };

    // Fades in over the first 0.125 of age: age 0.0625 gives 0.5.
    const float fadeIn = std::min (8.0f * p.age, 1.0f);
    switch (p.kind)
    {
        case Mote:
        {
            // Cream to coral over the first 40% of life, then coral to crimson.
            const auto colour = s < 0.4f ? colours::cream.interpolatedWith (colours::coral, s / 0.4f)
                                         : colours::coral.interpolatedWith (colours::crimson, (s - 0.4f) / 0.6f);
            // A pulse between 0.2 and 1.0 whose phase depends on the seed, dimmed by 1 - s squared
            // and by the fade-in.
            const auto b = (float) (0.6 + 0.4 * std::sin (14.0 * clock + 30.0 * p.seed)) * (1.0f - s * s) * fadeIn;
            circle (colour, 0.16f * b, 3.2f * p.size);
            circle (colour, 0.9f * b, 0.9f * p.size);
            break;
        }
        case Ember:
        {
            const auto colour = colours::gold.interpolatedWith (colours::scarlet, s);
            const float b = (1.0f - s) * fadeIn;
            circle (colour, 0.14f * b, 4.0f * p.size);
            circle (colour, 0.85f * b, p.size);
            break;
        }
        case Streak:
        {
            const juce::Line<float> line (p.x, p.y, p.x - 0.06f * p.vx, p.y - 0.06f * p.vy);
            strokeLine (g, line, 3.5f, at (colours::violet, 0.25f * (1.0f - s)));
            strokeLine (g, line, 1.2f, at (colours::lilac, 0.85f * (1.0f - s)));
            break;
        }
        case Arc:
        {
            // k rises from 0 to 1 at mid-life and falls back to 0.
            const float k = std::sin (pi * s);
            const float half = 0.5f * p.size;
            // The control height climbs as s grows, so the arc rises over its life.
            const float c = p.y - (0.5f * s + 0.35f) * p.size * 1.3f;
            shape.clear();
            shape.startNewSubPath (p.x - half, p.y);
            shape.cubicTo (p.x - half, c, p.x + half, c, p.x + half, p.y);
            stroke (g, shape, roundedStroke (5.0f), at (colours::violet, 0.12f * k));
            stroke (g, shape, roundedStroke (1.2f), at (colours::lilac, 0.6f * k));
            break;
        }
        case Spark:
        {
            auto colour = colours::orange;
            if (s < 0.3f)
            {
                colour = colours::sparkWhite.interpolatedWith (colours::orange, s / 0.3f);
            }
            else
            {
                // dim is 1 at s 0.3, so the colour carries on from the white-to-orange phase, and
                // falls to about 0.59 at s 1. The colour built below is opaque; its alpha comes
                // from at.
                const float dim = 1.0f / (s + 0.7f);
                colour = juce::Colour ((juce::uint8) (colour.getRed() * dim), (juce::uint8) (colour.getGreen() * dim),
                                       (juce::uint8) (colour.getBlue() * dim));
            }
            strokeLine (g, { p.x, p.y, p.x - 0.025f * p.vx, p.y - 0.025f * p.vy }, 1.3f, at (colour, 0.9f * (1.0f - s)));
            break;
        }
        case Ring:
        {
            // The radius grows with the square root of s, from 5 at birth to 5 + 34 * size at the
            // end.
            const float radius = 5.0f + 34.0f * p.size * std::sqrt (s);
            const float fade = (1.0f - s) * (1.0f - s);
            ring (colours::ice, 0.25f * fade, radius, 1.2f);
            ring (colours::steel, 0.07f * fade, 0.6f * radius, 3.0f);
            break;
        }
        default: // Flash, and any unknown kind
        {
            const float fade = (1.0f - s) * (1.0f - s);
            // Five circles from the largest (j 5, pure frost) to the smallest (mostly white). At
            // 0.07 alpha each, they pile up towards the centre.
            for (int j = 5; j >= 1; --j)
                fillCircle (g, p.x, p.y, (10.0f * p.size + 8.0f) * (float) j,
                            at (colours::sparkWhite.interpolatedWith (colours::frost, (float) j / 5.0f), 0.07f * fade));
            break;
        }
    }
}

// The fades depend on nothing but the size, backColour and the display's
// scale, so their gradients are filled into images once, at the display's
// resolution, and the images laid over every frame pixel for pixel. An image
// pixel blends into the picture exactly as the gradient pixel it holds would,
// so the picture is the same for a fraction of the work.
void AmpVisual::drawEdgeFades (juce::Graphics& g)
{
    const auto scale = DevicePixels::scaleOf (g);
    // The images are rebuilt when bounds, backColour or scale change, and reused on every other
    // frame.
    if (fadesSize != getLocalBounds() || fadesColour != backColour || fadesScale != scale)
        renderEdgeFades (scale);
    juce::Graphics::ScopedSaveState state (g);
    DevicePixels::drawInDevicePixels (g, scale);
    g.setColour (juce::Colours::black); // the images at full opacity
    for (const auto& fade : edgeFades)
        g.drawImageAt (fade.image, fade.x, fade.y);
}

void AmpVisual::renderEdgeFades (float scale)
{
    // Each fade goes from backColour at the edge to the same colour fully transparent: 90 units on
    // the left, 24 on the right, 12 at the top and 16 at the bottom.
    const auto w = getWidth(), h = getHeight();
    const auto clear = backColour.withAlpha (0.0f);
    // Each fade: the gradient's start (backColour) and end (clear), and the
    // rectangle it fills, in component units.
    struct Fade
    {
        float x1, y1, x2, y2;
        juce::Rectangle<int> area;
    };
    const Fade fades[] = {
        { 0.0f, 0.0f, 90.0f, 0.0f, { 0, 0, 90, h } },
        { (float) w, 0.0f, (float) w - 24.0f, 0.0f, { w - 24, 0, 24, h } },
        { 0.0f, 0.0f, 0.0f, 12.0f, { 0, 0, w, 12 } },
        { 0.0f, (float) h, 0.0f, (float) h - 16.0f, { 0, h - 16, w, 16 } },
    };
    for (size_t i = 0; i < edgeFades.size(); ++i)
    {
        // The pixels the rectangle covers on the display, and the gradient
        // moved to the image's origin among them.
        const auto& fade = fades[i];
        // For area (0, 0, 90, h) at scale 1.5, the image covers 135 pixels across.
        const auto pixels = (fade.area.toFloat() * scale).getSmallestIntegerContainer();
        const auto origin = pixels.getPosition().toFloat();
        // At least 1 by 1 pixel, so a component smaller than the fade still gets an image. It
        // starts cleared to transparent.
        juce::Image image (juce::Image::ARGB, std::max (pixels.getWidth(), 1), std::max (pixels.getHeight(), 1), true);
        {
            juce::Graphics g (image);
            // The gradient's points are scaled to pixels and shifted by the image's origin, so the
            // gradient falls exactly where it would on the display.
            g.setGradientFill (juce::ColourGradient (backColour, scale * fade.x1 - origin.x, scale * fade.y1 - origin.y,
                                                     clear, scale * fade.x2 - origin.x, scale * fade.y2 - origin.y, false));
            g.fillRect ((fade.area.toFloat() * scale) - origin);
        }
        // Each image is stored with its position in device pixels, where drawEdgeFades lays it.
        edgeFades[i] = { image, pixels.getX(), pixels.getY() };
    }
    fadesSize = getLocalBounds();
    fadesColour = backColour;
    fadesScale = scale;
}
