#include "AmpVisualTestSupport.h"
#include "editor/AmpVisualColours.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using namespace ampvisualtest;

namespace
{
// Premultiplied channels, as stored.
std::array<int, 4> channels (const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto* p = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
    return { p->getAlpha(), p->getRed(), p->getGreen(), p->getBlue() };
}

int difference (const std::array<int, 4>& a, const std::array<int, 4>& b)
{
    int most = 0;
    for (size_t i = 0; i < 4; ++i)
        most = std::max (most, std::abs (a[i] - b[i]));
    return most;
}

// The largest channel difference between later(x, y) and earlier(x + shift, y)
// over columns x0..x1.
int shiftedDifference (const juce::Image& earlier, const juce::Image& later, int shift, int x0, int x1)
{
    int most = 0;
    for (int y = 0; y < later.getHeight(); ++y)
        for (int x = x0; x <= x1; ++x)
            most = std::max (most, difference (channels (later, x, y), channels (earlier, x + shift, y)));
    return most;
}

// Highest alpha along row y over columns x0..x1.
int rowAlpha (const juce::Image& image, int y, int x0 = 300, int x1 = 400)
{
    int most = 0;
    for (int x = x0; x <= x1; ++x)
        most = std::max (most, channels (image, x, y)[0]);
    return most;
}

bool drawsAnything (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        if (rowAlpha (image, y, 0, image.getWidth() - 1) > 0)
            return true;
    return false;
}

// A visual that has followed two seconds of the demo phrase, then stopped.
struct PlayedVisual
{
    explicit PlayedVisual (int style)
    {
        visual = makeVisual (*feed, style);
        playDemoPhrase (*feed, 2.0, 1.0, *visual);
    }

    std::unique_ptr<kelto::WaveFeed> feed = makeFeed();
    std::unique_ptr<AmpVisual> visual;
};
} // namespace

TEST (AmpVisualDrawing, ASizeWithoutAreaPaintsNothingAndOnePixelStillDraws)
{
    struct Case
    {
        int w, h;
        size_t columns;
        bool draws;
    };
    const Case cases[] = {
        { 0, height, 0, false },
        { width, 0, 0, false },
        { 1, height, 4, true },
        { width, height, 279, true }, // ceil (688 / 2.5) + 3
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.w << " x " << c.h);
        auto feed = makeFeed();
        auto visual = makeVisual (*feed);
        visual->backColour = juce::Colours::transparentBlack;
        visual->setSize (c.w, c.h);
        const auto image = render (*visual);
        EXPECT_EQ (Access::columnCount (*visual), c.columns);
        EXPECT_EQ (drawsAnything (image), c.draws);
    }
}

TEST (AmpVisualDrawing, BeforeAnyFrameEachStyleDrawsItsFlatShapeAtTheBaseline)
{
    for (int style = 0; style < 5; ++style)
    {
        SCOPED_TRACE (style);
        auto feed = makeFeed();
        auto visual = makeVisual (*feed, style);
        visual->backColour = juce::Colours::transparentBlack;
        const auto image = render (*visual);
        const int b = (int) baseline;
        EXPECT_GT (rowAlpha (image, b - 1), 0) << "just above the baseline";
        EXPECT_GT (rowAlpha (image, b), 0) << "just below the baseline";
        for (int y : { b - 20, b + 20, 20, height - 20 })
            EXPECT_EQ (rowAlpha (image, y, 100, width - 100), 0) << "row " << y;
    }
}

TEST (AmpVisualDrawing, TheEdgesFadeIntoTheBackColour)
{
    for (int style = 0; style < 5; ++style)
    {
        SCOPED_TRACE (style);
        PlayedVisual played (style);
        const auto back = played.visual->backColour;
        const std::array<int, 4> backChannels { back.getAlpha(), back.getRed(), back.getGreen(), back.getBlue() };
        const auto image = render (*played.visual);

        for (int y : { 1, 70, (int) baseline, 170, height - 2 })
        {
            EXPECT_LE (difference (channels (image, 0, y), backChannels), 3) << "left, row " << y;
            EXPECT_LE (difference (channels (image, width - 1, y), backChannels), 12) << "right, row " << y;
        }
        for (int x : { 1, 200, 344, 600, width - 2 })
        {
            EXPECT_LE (difference (channels (image, x, 0), backChannels), 12) << "top, column " << x;
            EXPECT_LE (difference (channels (image, x, height - 1), backChannels), 12) << "bottom, column " << x;
        }
        // Inside, the picture shows.
        EXPECT_GT (difference (channels (image, 344, (int) baseline - 1), backChannels), 20);
    }
}

TEST (AmpVisualDrawing, ACrossFadeDrawsBothLayersAtTheirShares)
{
    struct Case
    {
        float transition;
        bool oldLayerDrawn;
    };
    const Case cases[] = { { 0.5f, true }, { 0.25f, true }, { 0.999f, false } };
    PlayedVisual played (0);
    auto& visual = *played.visual;
    for (int from = 0; from < 5; ++from)
        for (int to = 0; to < 5; ++to)
            for (const auto& c : cases)
            {
                if (from == to)
                    continue;
                SCOPED_TRACE (testing::Message() << from << " to " << to << " at " << c.transition);
                Access::previousStyle (visual) = from;
                Access::style (visual) = to;
                Access::transition (visual) = c.transition;
                const auto picture = render (visual);

                juce::Image expected (juce::Image::ARGB, width, height, true);
                {
                    juce::Graphics g (expected);
                    Access::buildColumns (visual);
                    Access::asOnePicture (visual, g, [&] {
                        if (c.oldLayerDrawn)
                            Access::drawStyleLayer (visual, g, from, 1.0f - c.transition);
                        Access::drawStyleLayer (visual, g, to, c.transition);
                        Access::drawParticles (visual, g);
                    });
                    Access::drawEdgeFades (visual, g);
                }
                int most = 0;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        most = std::max (most, difference (channels (picture, x, y), channels (expected, x, y)));
                EXPECT_EQ (most, 0);
            }
}

// Moving the view by 0.4 frames moves the waveform by exactly 1 px and moves
// the newest whole frame on by one. A style whose features belong to frames
// draws the same picture one pixel to the left.
TEST (AmpVisualDrawing, StepBlocksAndTwinklesStayWithTheirFramesWhileTheViewScrolls)
{
    for (int style : { 3, 0 })
    {
        SCOPED_TRACE (style);
        PlayedVisual played (style);
        auto& visual = *played.visual;
        visual.backColour = juce::Colours::transparentBlack;
        Access::particles (visual).clear();
        Access::flash (visual) = 0.0f;

        const auto newest = (double) Access::readCounter (visual);
        Access::scroll (visual) = newest - 20.0 + 0.8;
        const auto before = render (visual);
        Access::scroll (visual) = newest - 20.0 + 1.2;
        const auto after = render (visual);

        EXPECT_GT (rowAlpha (before, (int) baseline - 25, 0, width - 1), 0) << "the envelope is not flat";
        EXPECT_LE (shiftedDifference (before, after, 1, 20, width - 30), 3);
    }
}

TEST (AmpVisualDrawing, StepBlocksGlowNearTheRightEdgeOnlyAfterAHit)
{
    PlayedVisual played (3);
    auto& visual = *played.visual;
    visual.backColour = juce::Colours::transparentBlack;
    Access::particles (visual).clear();

    Access::flash (visual) = 0.0f;
    const auto plain = render (visual);
    Access::flash (visual) = 1.0f;
    const auto glowing = render (visual);

    const int glowReach = width - 70 - 8; // blocks whose right edge is within 70 px
    int outside = 0, redder = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto a = channels (plain, x, y), b = channels (glowing, x, y);
            if (x < glowReach)
                outside = std::max (outside, difference (a, b));
            else if (b[1] > a[1] + 20 && b[1] - a[1] > b[3] - a[3])
                ++redder;
        }
    EXPECT_EQ (outside, 0);
    EXPECT_GT (redder, 50);
}

namespace
{
namespace colours = AmpVisualColours;

juce::Colour at (juce::Colour colour, float alpha)
{
    return colour.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

void circle (juce::Graphics& g, float x, float y, float r)
{
    g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
}

// One particle drawn straight from its recipe with the framework's plain
// calls, over the whole image.
void drawPlainParticle (juce::Graphics& g, const Particle& p, double clock)
{
    const float s = p.age / p.life, fadeIn = std::min (8.0f * p.age, 1.0f);
    switch (p.kind)
    {
        case AmpVisual::Mote:
        {
            const auto colour = s < 0.4f ? colours::cream.interpolatedWith (colours::coral, s / 0.4f)
                                         : colours::coral.interpolatedWith (colours::crimson, (s - 0.4f) / 0.6f);
            const auto b = (float) (0.6 + 0.4 * std::sin (14.0 * clock + 30.0 * p.seed)) * (1.0f - s * s) * fadeIn;
            g.setColour (at (colour, 0.16f * b));
            circle (g, p.x, p.y, 3.2f * p.size);
            g.setColour (at (colour, 0.9f * b));
            circle (g, p.x, p.y, 0.9f * p.size);
            break;
        }
        case AmpVisual::Ember:
        {
            const auto colour = colours::gold.interpolatedWith (colours::scarlet, s);
            g.setColour (at (colour, 0.14f * (1.0f - s) * fadeIn));
            circle (g, p.x, p.y, 4.0f * p.size);
            g.setColour (at (colour, 0.85f * (1.0f - s) * fadeIn));
            circle (g, p.x, p.y, p.size);
            break;
        }
        case AmpVisual::Streak:
        {
            const juce::Line<float> line (p.x, p.y, p.x - 0.06f * p.vx, p.y - 0.06f * p.vy);
            g.setColour (at (colours::violet, 0.25f * (1.0f - s)));
            g.drawLine (line, 3.5f);
            g.setColour (at (colours::lilac, 0.85f * (1.0f - s)));
            g.drawLine (line, 1.2f);
            break;
        }
        case AmpVisual::Arc:
        {
            const float k = std::sin (juce::MathConstants<float>::pi * s), half = 0.5f * p.size;
            const float c = p.y - (0.5f * s + 0.35f) * p.size * 1.3f;
            juce::Path arch;
            arch.startNewSubPath (p.x - half, p.y);
            arch.cubicTo (p.x - half, c, p.x + half, c, p.x + half, p.y);
            g.setColour (at (colours::violet, 0.12f * k));
            g.strokePath (arch, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.setColour (at (colours::lilac, 0.6f * k));
            g.strokePath (arch, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            break;
        }
        case AmpVisual::Spark:
        {
            auto colour = colours::sparkWhite.interpolatedWith (colours::orange, s / 0.3f);
            if (s >= 0.3f)
            {
                const float dim = 1.0f / (s + 0.7f);
                colour = juce::Colour ((juce::uint8) (colours::orange.getRed() * dim), (juce::uint8) (colours::orange.getGreen() * dim),
                                       (juce::uint8) (colours::orange.getBlue() * dim));
            }
            g.setColour (at (colour, 0.9f * (1.0f - s)));
            g.drawLine ({ p.x, p.y, p.x - 0.025f * p.vx, p.y - 0.025f * p.vy }, 1.3f);
            break;
        }
        case AmpVisual::Ring:
        {
            const float r = 5.0f + 34.0f * p.size * std::sqrt (s), fade = (1.0f - s) * (1.0f - s);
            g.setColour (at (colours::ice, 0.25f * fade));
            g.drawEllipse (p.x - r, p.y - r, 2.0f * r, 2.0f * r, 1.2f);
            g.setColour (at (colours::steel, 0.07f * fade));
            g.drawEllipse (p.x - 0.6f * r, p.y - 0.6f * r, 1.2f * r, 1.2f * r, 3.0f);
            break;
        }
        default:
        {
            const float fade = (1.0f - s) * (1.0f - s);
            for (int j = 5; j >= 1; --j)
            {
                g.setColour (at (colours::sparkWhite.interpolatedWith (colours::frost, (float) j / 5.0f), 0.07f * fade));
                circle (g, p.x, p.y, (10.0f * p.size + 8.0f) * (float) j);
            }
            break;
        }
    }
}

int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int most = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            most = std::max (most, difference (channels (a, x, y), channels (b, x, y)));
    return most;
}

// What a particle's picture is made of, over an image: its alpha in all, where
// its weight lies, its colour (un-premultiplied, weighted by alpha, over the
// pixels opaque enough for their colour to be more than rounding) and the
// pixels it reaches.
struct Look
{
    double mass = 0.0, x = 0.0, y = 0.0;
    double colourMass = 0.0;
    std::array<double, 3> colour {};
    juce::Rectangle<int> extent;
};

Look lookOf (const juce::Image& image)
{
    Look look;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = channels (image, x, y);
            if (c[0] == 0)
                continue;
            look.mass += c[0];
            look.x += c[0] * (x + 0.5);
            look.y += c[0] * (y + 0.5);
            if (c[0] >= 24)
            {
                look.colourMass += c[0];
                for (size_t k = 0; k < 3; ++k)
                    look.colour[k] += 255.0 * c[k + 1]; // premultiplied: alpha times the channel
            }
            look.extent = look.extent.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                                : look.extent.getUnion ({ x, y, 1, 1 });
        }
    if (look.mass > 0.0)
    {
        look.x /= look.mass;
        look.y /= look.mass;
    }
    if (look.colourMass > 0.0)
        for (auto& channel : look.colour)
            channel /= look.colourMass;
    return look;
}

// The particle store holding `p` alone, drawn by the visual into an image, with
// `scale` as the display's scale.
juce::Image drawnParticle (AmpVisual& visual, const Particle& p, float scale)
{
    Access::particles (visual).assign (1, p);
    juce::Image image (juce::Image::ARGB, (int) (width * scale), (int) (height * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    Access::drawParticles (visual, g);
    return image;
}

juce::Image plainParticle (const Particle& p, double clock, float scale)
{
    juce::Image image (juce::Image::ARGB, (int) (width * scale), (int) (height * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    drawPlainParticle (g, p, clock);
    return image;
}

} // namespace

// Every kind, age, size and direction, inside the component, across its edges
// and wholly outside it, compared with the plain recipe drawn with the
// framework's own calls, at 100 % and on scaled displays. The particles go
// into the layer at the display's resolution: circles and rings stamped from
// masks may differ by the rounding of their radius and position, the other
// kinds by how the project's scan converter and the framework's share a pixel
// between an edge's two sides; either way the same amount of colour, in the
// same place and the same hue, and nothing beyond the shape.
TEST (AmpVisualDrawing, ParticlesDrawAsThePlainRecipe)
{
    auto feed = makeFeed();
    auto visual = makeVisual (*feed);
    const double clock = 3.7;
    Access::clock (*visual) = clock;

    struct Place
    {
        float x, y, vx, vy;
    };
    const Place places[] = {
        { 300.5f, 80.25f, -120.0f, -260.0f }, { 12.7f, 190.4f, 340.0f, 90.0f }, // inside; streaks reaching far
        { -6.0f, 100.0f, 0.0f, 400.0f }, { width + 5.0f, -4.0f, -500.0f, -30.0f }, // across the edges
        { width + 50.0f, height + 55.0f, 10.0f, 10.0f }, // wholly outside
    };
    const float sizes[] = { 0.6f, 1.5f, 2.8f };
    const float lifeFractions[] = { 0.02f, 0.3f, 0.7f, 0.95f, 0.9999f };
    for (const float scale : { 2.0f, 1.5f, 1.0f })
        for (int kind = AmpVisual::Mote; kind <= AmpVisual::Ring + 1; ++kind)
            for (const auto& place : places)
                for (const float size : sizes)
                    for (const float fraction : lifeFractions)
                    {
                        SCOPED_TRACE (testing::Message() << "scale " << scale << " kind " << kind << " at " << place.x << ", "
                                                         << place.y << " size " << size << " life " << fraction);
                        const Particle p { place.x, place.y, place.vx, place.vy, 0.8f * fraction, 0.8f, size, 0.37f, kind };
                        const auto drawn = drawnParticle (*visual, p, scale);
                        const auto plain = plainParticle (p, clock, scale);
                        const auto a = lookOf (drawn), b = lookOf (plain);
                        // A faint shape may lose or gain a few pixels of its fringe.
                        ASSERT_NEAR (a.mass, b.mass, 0.08 * b.mass + 255.0 * 2.0 * scale);
                        if (b.mass < 255.0 * 4.0)
                            continue; // too little shows to judge where or what colour
                        EXPECT_NEAR (a.x, b.x, 0.6);
                        EXPECT_NEAR (a.y, b.y, 0.6);
                        if (b.colourMass > 255.0)
                        {
                            for (size_t k = 0; k < 3; ++k)
                                EXPECT_NEAR (a.colour[k], b.colour[k], 4.0) << "channel " << k;
                        }
                        EXPECT_TRUE (b.extent.expanded (1).contains (a.extent))
                            << a.extent.toString() << " beyond " << b.extent.toString();
                    }
}

// The picture goes through the layer: paths filled by the project's scan
// converter, the widest strokes as bands of columns, at the display's
// resolution. Against the same picture drawn with the framework's own calls,
// over a played phrase, in each style alone and in a cross-fade, at 100 % and
// on scaled displays (the component's origin on a whole device pixel and
// between two): the same amount of colour in the same place and hue, nothing
// beyond, and no pixel far off.
TEST (AmpVisualDrawing, TheLayerDrawsEachStyleAsTheFrameworkDoes)
{
    struct Display
    {
        float scale;
        juce::Point<float> origin; // the component's origin in device pixels
    };
    const Display displays[] = { { 1.0f, {} }, { 1.25f, {} }, { 1.5f, { 12.0f, 6.0f } }, { 2.0f, {} }, { 1.5f, { 0.5f, 0.0f } } };
    const auto renderAt = [] (AmpVisual& visual, const Display& display)
    {
        const auto size = (juce::Rectangle<float> (0.0f, 0.0f, (float) visual.getWidth(), (float) visual.getHeight())
                           * display.scale + display.origin).getSmallestIntegerContainer();
        juce::Image image (juce::Image::ARGB, size.getRight(), size.getBottom(), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (display.scale).translated (display.origin));
        g.reduceClipRegion (visual.getLocalBounds()); // as the window paints it
        visual.paint (g);
        return image;
    };

    int largest = 0;
    double largestMassShare = 0.0;
    for (const auto& display : displays)
        for (int style = 0; style < 5; ++style)
            for (const float transition : { 1.0f, 0.5f })
            {
                SCOPED_TRACE (testing::Message() << "style " << style << " at " << transition << ", scale "
                                                 << display.scale << " from " << display.origin.toString());
                PlayedVisual played (style);
                auto& visual = *played.visual;
                Access::previousStyle (visual) = (style + 4) % 5;
                Access::transition (visual) = transition;
                Access::particles (visual).clear();
                const auto layered = renderAt (visual, display);
                Access::inPlaceOnly (visual) = true;
                const auto inPlace = renderAt (visual, display);

                // A component placed between two device pixels is laid over at
                // the nearest: up to half a pixel off.
                const double placement = display.origin.x != std::floor (display.origin.x) ? 0.5 : 0.0;
                const auto a = lookOf (layered), b = lookOf (inPlace);
                EXPECT_NEAR (a.mass, b.mass, 0.08 * b.mass);
                EXPECT_NEAR (a.x, b.x, 0.6 * display.scale + placement);
                EXPECT_NEAR (a.y, b.y, 0.6 * display.scale);
                for (size_t k = 0; k < 3; ++k)
                    EXPECT_NEAR (a.colour[k], b.colour[k], 4.0) << "channel " << k;
                EXPECT_TRUE (b.extent.expanded (1).contains (a.extent)) << a.extent.toString() << " beyond " << b.extent.toString();
                const int difference = largestDifference (layered, inPlace);
                if (placement == 0.0)
                {
                    EXPECT_LE (difference, 32);
                }
                largest = std::max (largest, difference);
                largestMassShare = std::max (largestMassShare, std::abs (a.mass - b.mass) / b.mass);
            }
    std::cout << "largest difference of a pixel: " << largest << " of 255; of the total alpha: "
              << 100.0 * largestMassShare << " %\n";
}

// Particles go into the layer in spawn order, stamped and filled alike: where
// they overlap each covers the ones spawned before it.
TEST (AmpVisualDrawing, StampedAndInPlaceParticlesCoverOneAnotherInSpawnOrder)
{
    auto feed = makeFeed();
    auto visual = makeVisual (*feed);
    const double clock = 1.3;
    Access::clock (*visual) = clock;
    // Embers, a streak and a ring, all through (300, 100), alternating.
    const std::vector<Particle> stack {
        { 300.0f, 100.0f, 0.0f, 0.0f, 0.2f, 1.0f, 2.5f, 0.3f, AmpVisual::Ember },
        { 300.0f, 100.0f, 150.0f, 0.0f, 0.1f, 1.0f, 1.0f, 0.5f, AmpVisual::Streak },
        { 300.0f, 100.0f, 0.0f, 0.0f, 0.3f, 1.0f, 1.6f, 0.7f, AmpVisual::Ember },
        { 300.0f, 100.0f, -300.0f, 80.0f, 0.2f, 1.0f, 1.0f, 0.9f, AmpVisual::Streak },
        { 292.0f, 100.0f, 0.0f, 0.0f, 0.02f, 1.0f, 0.1f, 0.1f, AmpVisual::Ring },
    };
    Access::particles (*visual) = stack;
    juce::Image drawn (juce::Image::ARGB, width, height, true), plain (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (drawn);
        Access::drawParticles (*visual, g);
    }
    {
        juce::Graphics g (plain);
        for (const auto& p : stack)
            drawPlainParticle (g, p, clock);
    }
    // Each layer is opaque enough that a wrong order moves these pixels by far
    // more than rounding does.
    for (const auto& point : { juce::Point<int> (300, 100), { 297, 100 }, { 303, 99 }, { 296, 104 } })
        EXPECT_LE (difference (channels (drawn, point.x, point.y), channels (plain, point.x, point.y)), 12)
            << point.toString();
}

// The layer is cleared between paints only where it was drawn: after particles
// have moved, died or been replaced, a paint shows exactly what a fresh visual
// would, with nothing left over from the paints before.
TEST (AmpVisualDrawing, StampedParticlesLeaveNothingBehindFromPaintToPaint)
{
    auto feed = makeFeed();
    auto used = makeVisual (*feed, 4);
    const auto particle = [] (float x, float y, int kind, float size)
    { return Particle { x, y, 0.0f, 0.0f, 0.3f, 1.0f, size, 0.5f, kind }; };
    const std::vector<std::vector<Particle>> frames {
        { particle (40.0f, 30.0f, AmpVisual::Ring, 1.5f), particle (600.0f, 150.0f, AmpVisual::Ember, 2.0f) },
        { particle (45.5f, 31.25f, AmpVisual::Ring, 1.4f) },
        {},
        { particle (width - 2.0f, height - 3.0f, AmpVisual::Mote, 1.8f), particle (100.0f, 100.0f, AmpVisual::Streak, 1.0f) },
        { particle (100.0f, 100.0f, AmpVisual::Mote, 1.0f) },
    };
    for (size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto paint = [&] (AmpVisual& visual)
        {
            Access::particles (visual) = frames[i];
            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);
            Access::drawParticles (visual, g);
            return image;
        };
        auto fresh = makeVisual (*feed, 4);
        EXPECT_EQ (largestDifference (paint (*used), paint (*fresh)), 0);
    }
}

// The fades are kept as images between paints, at the display's resolution:
// after any change of size, backColour or display scale they must still equal
// the four gradient fills exactly, over a picture and in a context whose
// origin is moved as in the window.
TEST (AmpVisualDrawing, EdgeFadesEqualTheirGradientsAcrossSizeAndColourChanges)
{
    struct Case
    {
        int w, h;
        juce::Colour back;
        juce::Point<int> origin;
        float scale = 1.0f;
    };
    const Case cases[] = {
        { width, height, juce::Colour (0xff171d24), { 0, 0 } },
        { width, height, juce::Colour (0xff171d24), { 17, 9 } },
        { width, height, juce::Colour (0xff2f3b48), { 17, 9 } },      // a new colour, same size
        { 400, 150, juce::Colour (0xff2f3b48), { 0, 0 } },            // a new size, same colour
        { 60, 20, juce::Colour (0x80ffffff), { 3, 4 } },              // narrower than the left fade
        { width, height, juce::Colour (0xff171d24), { 0, 0 }, 2.0f }, // a new display scale
        { 401, 151, juce::Colour (0xff171d24), { 16, 8 }, 1.5f },     // whose fade edges fall between pixels
        { 401, 151, juce::Colour (0xff171d24), { 4, 4 }, 1.25f },
        { width, height, juce::Colour (0xff171d24), { 0, 0 } },       // back to the first
    };
    auto feed = makeFeed();
    auto visual = makeVisual (*feed);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.w << " x " << c.h << " in " << c.back.toDisplayString (true) << " at "
                                         << c.origin.toString() << " scale " << c.scale);
        visual->setSize (c.w, c.h);
        visual->backColour = c.back;
        const auto paint = [&] (bool plain)
        {
            juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) (c.w + 30) * c.scale),
                               (int) std::ceil ((float) (c.h + 20) * c.scale), true);
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (c.scale));
            g.setColour (juce::Colour (0xc0407090)); // a picture under the fades
            g.fillEllipse (0.0f, 0.0f, (float) (c.w + 30), (float) (c.h + 20));
            g.reduceClipRegion ({ c.origin.x, c.origin.y, c.w, c.h });
            g.setOrigin (c.origin);
            if (! plain)
            {
                Access::drawEdgeFades (*visual, g);
                return image;
            }
            const auto w = (float) c.w, h = (float) c.h;
            const auto clear = c.back.withAlpha (0.0f);
            const auto fade = [&] (float x1, float y1, float x2, float y2, juce::Rectangle<float> area)
            {
                g.setGradientFill (juce::ColourGradient (c.back, x1, y1, clear, x2, y2, false));
                g.fillRect (area);
            };
            fade (0.0f, 0.0f, 90.0f, 0.0f, { 0.0f, 0.0f, 90.0f, h });
            fade (w, 0.0f, w - 24.0f, 0.0f, { w - 24.0f, 0.0f, 24.0f, h });
            fade (0.0f, 0.0f, 0.0f, 12.0f, { 0.0f, 0.0f, w, 12.0f });
            fade (0.0f, h, 0.0f, h - 16.0f, { 0.0f, h - 16.0f, w, 16.0f });
            return image;
        };
        EXPECT_EQ (largestDifference (paint (false), paint (true)), 0);
    }
}
