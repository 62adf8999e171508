#include "editor/AmpVisual.h"
#include "editor/AmpVisualColours.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
namespace colours = AmpVisualColours;

constexpr float columnWidth = 2.5f;
constexpr float pi = juce::MathConstants<float>::pi;

// A colour at an alpha given as a fraction; fractions outside 0..1 saturate.
juce::Colour at (juce::Colour colour, float alpha)
{
    return colour.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

juce::PathStrokeType curvedStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt };
}

juce::PathStrokeType roundedStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

void fillCircle (juce::Graphics& g, float x, float y, float radius)
{
    g.fillEllipse (x - radius, y - radius, 2.0f * radius, 2.0f * radius);
}

std::int64_t floorDiv3 (std::int64_t n)
{
    return n >= 0 ? n / 3 : -((-n + 2) / 3);
}
} // namespace

void AmpVisual::paint (juce::Graphics& g)
{
    if (getWidth() < 1 || getHeight() < 1)
        return;

    buildColumns();
    if (transition < 1.0f && previousStyle != style)
        drawStyleLayer (g, previousStyle, 1.0f - transition);
    drawStyleLayer (g, style, transition);
    drawParticles (g);
    drawEdgeFades (g);
}

void AmpVisual::drawStyleLayer (juce::Graphics& g, int layerStyle, float alpha)
{
    if (alpha <= 0.001f)
        return;
    switch (layerStyle)
    {
        case 0: drawGradientLayer (g, alpha); break;
        case 1: drawFlameLayer (g, alpha); break;
        case 2: drawGlowLayer (g, alpha); break;
        case 4: drawLatticeLayer (g, alpha); break;
        default: drawStepLayer (g, alpha); break;
    }
}

void AmpVisual::buildColumns()
{
    const auto w = (float) getWidth();
    const auto n = (size_t) std::ceil (w / columnWidth) + 3;
    const auto newest = (std::int64_t) std::floor (scroll);
    const auto fraction = (float) (scroll - (double) newest);

    columns.clear();
    for (size_t i = 0; i < n; ++i)
    {
        const auto frame = newest - (std::int64_t) i;
        Column column { w - ((float) i + fraction) * columnWidth, 0.0f, 0.0f, frame };
        // Only frames already consumed and still in the rings; the test is in
        // signed arithmetic, before the frame picks a slot.
        if (frame >= 0 && frame <= readCounter - 1 && frame >= readCounter - (ringSize - 1))
        {
            const auto slot = (size_t) (frame & (ringSize - 1));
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
        envUpper[i] = std::max (columns[i].top, 0.0f);
        envLower[i] = std::min (columns[i].bottom, 0.0f);
    }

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
        envUpper[i] += up;
        envLower[i] -= down;
    }
}

// Closed: along the upper points from the newest column, back along the lower.
juce::Path AmpVisual::envelopePath (float k) const
{
    juce::Path path;
    const auto n = columns.size();
    if (n < 2)
        return path;
    path.preallocateSpace ((int) (6 * n + 4));
    path.startNewSubPath (columns[0].x, upperY (0, k));
    for (size_t i = 1; i < n; ++i)
        path.lineTo (columns[i].x, upperY (i, k));
    for (size_t i = n; i-- > 0;)
        path.lineTo (columns[i].x, lowerY (i, k));
    path.closeSubPath();
    return path;
}

juce::Path AmpVisual::upperLine() const
{
    juce::Path path;
    for (size_t i = 0; i < columns.size(); ++i)
        i == 0 ? path.startNewSubPath (columns[i].x, upperY (i)) : path.lineTo (columns[i].x, upperY (i));
    return path;
}

juce::Path AmpVisual::lowerLine() const
{
    juce::Path path;
    for (size_t i = 0; i < columns.size(); ++i)
        i == 0 ? path.startNewSubPath (columns[i].x, lowerY (i)) : path.lineTo (columns[i].x, lowerY (i));
    return path;
}

// Style 0: a soft band in a vertical gradient, outlined, with twinkles.
void AmpVisual::drawGradientLayer (juce::Graphics& g, float a)
{
    prepareEnvelope (0.0f, 0.0f, 1);
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const float n = 0.02f * valueNoise ((double) columns[i].frame * 0.08 + clock * 0.7);
        envUpper[i] += n + 0.03f;
        envLower[i] -= n + 0.025f;
    }

    const auto path = envelopePath (1.0f);
    juce::ColourGradient gradient (at (colours::rose, 0.03f * a), 0.0f, baseline - scaleUp,
                                   at (colours::rose, 0.03f * a), 0.0f, baseline + scaleDown, false);
    gradient.addColour (scaleUp / (scaleUp + scaleDown), at (colours::coral, 0.22f * a));
    g.setGradientFill (gradient);
    g.fillPath (path);

    g.setColour (at (colours::coral, 0.05f * a));
    g.strokePath (path, curvedStroke (7.0f));
    g.setColour (at (colours::coral, 0.12f * a));
    g.strokePath (path, curvedStroke (3.0f));
    g.setColour (at (colours::rose.brighter (0.2f), 0.5f * a));
    g.strokePath (path, curvedStroke (1.2f));

    // Twinkles on every second frame: chosen by frame number, so each stays
    // on its part of the waveform while the view scrolls.
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const auto frame = columns[i].frame;
        if ((frame & 1) != 0)
            continue;
        const float h1 = hash01 (frame);
        if (h1 > 0.4f || envUpper[i] < 0.15f)
            continue;
        const float h2 = hash01 (7 * frame + 3);
        const float y = h2 < 0.6f ? baseline - envUpper[i] * scaleUp * (0.3f + 0.6f * h2)
                                  : baseline - envLower[i] * scaleDown * (h2 - 0.4f);
        const auto blink = (float) (0.5 + 0.5 * std::sin ((5.0 * h1 + 3.0) * clock + 20.0 * h1));
        const float radius = 1.0f + 1.6f * hash01 (13 * frame + 5);
        g.setColour (at (colours::coral.interpolatedWith (colours::cream, blink),
                         (0.15f + 0.4f * blink) * a * std::min (1.5f * envUpper[i], 1.0f)));
        fillCircle (g, columns[i].x, y, radius);
    }
}

// Style 1: nested flame bands with dark flame lines inside the outer band.
void AmpVisual::drawFlameLayer (juce::Graphics& g, float a)
{
    prepareEnvelope (0.0f, 0.0f, 3);
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const float grow = 0.07f + 0.04f * (0.5f + 0.5f * valueNoise ((double) columns[i].frame * 0.03 + clock * 0.4));
        envUpper[i] += grow;
        envLower[i] -= 0.8f * grow;
    }
    const auto flicker = (float) (0.88 + 0.12 * std::sin (1.4 * clock));

    const auto outer = envelopePath (1.0f);
    g.setColour (at (colours::amber, 0.025f * a));
    g.strokePath (outer, curvedStroke (16.0f));
    g.setColour (at (colours::amber, 0.04f * a));
    g.strokePath (outer, curvedStroke (9.0f));

    struct Band
    {
        float k;
        juce::Colour colour;
        float alpha;
    };
    const Band bands[] = {
        { 1.0f, colours::emberRed, 0.24f * a },
        { 0.72f, colours::scarlet, 0.22f * a },
        { 0.46f, colours::amber, 0.24f * a * flicker },
        { 0.24f, colours::gold, 0.28f * a * flicker },
        { 0.09f, colours::paleGold, 0.3f * a * flicker },
    };
    for (const auto& band : bands)
    {
        g.setColour (at (band.colour, band.alpha));
        if (band.k == 1.0f)
            g.fillPath (outer);
        else
            g.fillPath (envelopePath (band.k));
    }

    {
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (outer);
        g.setColour (at (colours::soot, 0.22f * a));
        for (int j = 0; j < 4; ++j)
        {
            juce::Path line;
            for (size_t i = 0; i < columns.size(); ++i)
            {
                // Frame numbers only: the lines travel with the waveform.
                const float v = valueNoise ((double) columns[i].frame * 0.045 + 13.7 * j);
                const float y = v > 0.0f ? baseline - v * envUpper[i] * scaleUp * 0.9f
                                         : baseline + v * envLower[i] * scaleDown * 0.9f;
                i == 0 ? line.startNewSubPath (columns[i].x, y) : line.lineTo (columns[i].x, y);
            }
            g.strokePath (line, curvedStroke (1.6f));
        }
    }

    g.setColour (at (colours::gold, 0.3f * a));
    g.strokePath (outer, curvedStroke (1.1f));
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

    g.setColour (at (colours::violet, 0.07f * a));
    g.fillPath (envelopePath (1.0f));

    const auto upper = upperLine(), lower = lowerLine();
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
    for (const auto& stroke : strokes)
    {
        g.setColour (at (stroke.colour, stroke.alpha * a));
        g.strokePath (upper, roundedStroke (stroke.thickness));
        g.strokePath (lower, roundedStroke (stroke.thickness));
    }

    if (columns.empty())
        return;
    const float v = std::max (level * activity, 0.05f);
    const float r = 3.0f + 7.0f * v;
    for (const float y : { upperY (0), lowerY (0) })
    {
        g.setColour (at (colours::violet, 0.035f * a));
        for (const float radius : { 4.0f * r, 3.0f * r, 2.0f * r, r })
            fillCircle (g, columns[0].x, y, radius);
        g.setColour (at (colours::lilac, 0.8f * a));
        fillCircle (g, columns[0].x, y, 2.0f);
    }
}

// Style 3: stepped blocks of three frames, glowing orange after a hit.
void AmpVisual::drawStepLayer (juce::Graphics& g, float a)
{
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
            const auto index = newest - frame;
            if (index < 0 || index >= n)
                continue;
            highest = std::max (highest, envUpper[(size_t) index]);
            lowest = std::min (lowest, envLower[(size_t) index]);
        }
        const float up = std::max (std::ceil (12.0f * highest) / 12.0f, 0.03f);
        const float down = std::max (std::ceil (-12.0f * lowest) / 12.0f, 0.03f);
        const float top = baseline - up * scaleDown; // both halves use the lower scale
        blocks.addWithoutMerging ({ right - 6.75f, top, 6.0f, baseline + down * scaleDown - top });
    }

    juce::ColourGradient gradient (at (colours::frost, 0.24f * a), 0.0f, baseline - scaleDown,
                                   at (colours::frost, 0.24f * a), 0.0f, baseline + scaleDown, false);
    gradient.addColour (0.5, at (colours::blue, 0.12f * a));
    g.setGradientFill (gradient);
    g.fillRectList (blocks);

    for (const auto& block : blocks)
    {
        g.setColour (at (colours::frost, 0.45f * a));
        g.fillRect (block.getX(), block.getY(), 6.0f, 1.2f);
        g.setColour (at (colours::frost, 0.3f * a));
        g.fillRect (block.getX(), block.getBottom() - 1.0f, 6.0f, 1.0f);

        const float right = block.getX() + 6.75f;
        const float glow = std::max (1.0f - (w - right) / 70.0f, 0.0f) * flash;
        if (glow > 0.01f)
        {
            g.setColour (at (colours::orange, 0.45f * glow * a));
            g.fillRect (block);
        }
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
        envUpper[i] = 0.78f * envUpper[i] + 0.02f;
        envLower[i] = 0.78f * envLower[i] - 0.02f;
    }

    g.setColour (at (colours::steel, 0.05f * a));
    g.fillPath (envelopePath (1.0f));

    juce::Path lattice;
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
    g.setColour (at (colours::steel, 0.07f * a));
    g.strokePath (lattice, juce::PathStrokeType (0.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    for (const auto& line : { upperLine(), lowerLine() })
    {
        g.setColour (at (colours::steel, 0.08f * a));
        g.strokePath (line, roundedStroke (6.0f));
        g.setColour (at (colours::ice, 0.55f * a));
        g.strokePath (line, roundedStroke (1.2f));
    }

    for (size_t i = 0; i < columns.size(); ++i)
    {
        if ((columns[i].frame & 7) != 0)
            continue;
        const float m = std::min (1.4f * std::max (envUpper[i], -envLower[i]), 1.0f);
        const float radius = 1.2f + 1.4f * m;
        g.setColour (at (colours::ice, (0.15f + 0.45f * m) * a));
        fillCircle (g, columns[i].x, upperY (i), radius);
        fillCircle (g, columns[i].x, lowerY (i), radius);
    }
}

void AmpVisual::drawParticles (juce::Graphics& g)
{
    for (const auto& p : particles)
    {
        const float s = p.age / p.life;
        const float fadeIn = std::min (8.0f * p.age, 1.0f);
        switch (p.kind)
        {
            case Mote:
            {
                const auto colour = s < 0.4f ? colours::cream.interpolatedWith (colours::coral, s / 0.4f)
                                             : colours::coral.interpolatedWith (colours::crimson, (s - 0.4f) / 0.6f);
                const auto b = (float) (0.6 + 0.4 * std::sin (14.0 * clock + 30.0 * p.seed)) * (1.0f - s * s) * fadeIn;
                g.setColour (at (colour, 0.16f * b));
                fillCircle (g, p.x, p.y, 3.2f * p.size);
                g.setColour (at (colour, 0.9f * b));
                fillCircle (g, p.x, p.y, 0.9f * p.size);
                break;
            }
            case Ember:
            {
                const auto colour = colours::gold.interpolatedWith (colours::scarlet, s);
                const float b = (1.0f - s) * fadeIn;
                g.setColour (at (colour, 0.14f * b));
                fillCircle (g, p.x, p.y, 4.0f * p.size);
                g.setColour (at (colour, 0.85f * b));
                fillCircle (g, p.x, p.y, p.size);
                break;
            }
            case Streak:
            {
                const juce::Line<float> line (p.x, p.y, p.x - 0.06f * p.vx, p.y - 0.06f * p.vy);
                g.setColour (at (colours::violet, 0.25f * (1.0f - s)));
                g.drawLine (line, 3.5f);
                g.setColour (at (colours::lilac, 0.85f * (1.0f - s)));
                g.drawLine (line, 1.2f);
                break;
            }
            case Arc:
            {
                const float k = std::sin (pi * s);
                const float half = 0.5f * p.size;
                const float c = p.y - (0.5f * s + 0.35f) * p.size * 1.3f;
                juce::Path arch;
                arch.startNewSubPath (p.x - half, p.y);
                arch.cubicTo (p.x - half, c, p.x + half, c, p.x + half, p.y);
                g.setColour (at (colours::violet, 0.12f * k));
                g.strokePath (arch, roundedStroke (5.0f));
                g.setColour (at (colours::lilac, 0.6f * k));
                g.strokePath (arch, roundedStroke (1.2f));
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
                    const float dim = 1.0f / (s + 0.7f);
                    colour = juce::Colour ((juce::uint8) (colour.getRed() * dim), (juce::uint8) (colour.getGreen() * dim),
                                           (juce::uint8) (colour.getBlue() * dim));
                }
                g.setColour (at (colour, 0.9f * (1.0f - s)));
                g.drawLine ({ p.x, p.y, p.x - 0.025f * p.vx, p.y - 0.025f * p.vy }, 1.3f);
                break;
            }
            case Ring:
            {
                const float radius = 5.0f + 34.0f * p.size * std::sqrt (s);
                const float fade = (1.0f - s) * (1.0f - s);
                g.setColour (at (colours::ice, 0.25f * fade));
                g.drawEllipse (p.x - radius, p.y - radius, 2.0f * radius, 2.0f * radius, 1.2f);
                const float halo = 0.6f * radius;
                g.setColour (at (colours::steel, 0.07f * fade));
                g.drawEllipse (p.x - halo, p.y - halo, 2.0f * halo, 2.0f * halo, 3.0f);
                break;
            }
            default: // Flash, and any unknown kind
            {
                const float fade = (1.0f - s) * (1.0f - s);
                for (int j = 5; j >= 1; --j)
                {
                    g.setColour (at (colours::sparkWhite.interpolatedWith (colours::frost, (float) j / 5.0f), 0.07f * fade));
                    fillCircle (g, p.x, p.y, (10.0f * p.size + 8.0f) * (float) j);
                }
                break;
            }
        }
    }
}

void AmpVisual::drawEdgeFades (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto clear = backColour.withAlpha (0.0f);
    const auto fade = [&] (float x1, float y1, float x2, float y2, juce::Rectangle<float> area)
    {
        g.setGradientFill (juce::ColourGradient (backColour, x1, y1, clear, x2, y2, false));
        g.fillRect (area);
    };
    fade (0.0f, 0.0f, 90.0f, 0.0f, { 0.0f, 0.0f, 90.0f, h });
    fade (w, 0.0f, w - 24.0f, 0.0f, { w - 24.0f, 0.0f, 24.0f, h });
    fade (0.0f, 0.0f, 0.0f, 12.0f, { 0.0f, 0.0f, w, 12.0f });
    fade (0.0f, h, 0.0f, h - 16.0f, { 0.0f, h - 16.0f, w, 16.0f });
}
