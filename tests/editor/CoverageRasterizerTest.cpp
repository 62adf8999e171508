// The project's scan converter against the framework's own fill: the same
// paths, filled in white, must cover the same pixels to within a level or two.

#include "editor/CoverageRasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

namespace
{
constexpr int width = 120, height = 90;

juce::Image frameworkCoverage (const juce::Path& path)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.fillPath (path);
    return image;
}

juce::Image ownCoverage (CoverageRasterizer& rasterizer, const juce::Path& path)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    rasterizer.fill (path, {}, [&] (int y, int x, int count, int level) {
        for (int i = 0; i < count; ++i)
        {
            EXPECT_EQ (image.getPixelAt (x + i, y).getAlpha(), 0) << "each pixel once";
            image.setPixelAt (x + i, y, juce::Colours::white.withAlpha ((juce::uint8) level));
        }
    });
    return image;
}

struct Comparison
{
    int largest = 0;
    int covered = 0, farOff = 0; // pixels either covers, and of those the ones more than 10 % apart
    double ownTotal = 0.0, frameworkTotal = 0.0;
};

Comparison compare (const juce::Image& own, const juce::Image& framework)
{
    Comparison c;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const int a = own.getPixelAt (x, y).getAlpha(), b = framework.getPixelAt (x, y).getAlpha();
            c.largest = std::max (c.largest, std::abs (a - b));
            c.covered += a > 0 || b > 0 ? 1 : 0;
            c.farOff += std::abs (a - b) > 25 ? 1 : 0;
            c.ownTotal += a;
            c.frameworkTotal += b;
        }
    return c;
}
} // namespace

// Shapes of the kinds the amp visual fills: polygons that do not cross
// themselves, circles, butt-ended segments, and the outlines of thick and thin
// strokes along bumpy lines (curved joints, butt or rounded ends), in and
// across the area. The framework puts each edge's crossing of a row at one
// place, the scan converter takes the exact area, so a pixel on an edge may
// differ by a tenth of its coverage, and where a stroke's outline folds back on
// itself by up to a third; the shape as a whole may not.
TEST (CoverageRasterizer, FillsPathsAsTheFrameworkDoes)
{
    CoverageRasterizer rasterizer;
    rasterizer.setSize (width, height);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const auto x = [&] { return -30.0f + (width + 60.0f) * unit (random); };
    const auto y = [&] { return -30.0f + (height + 60.0f) * unit (random); };

    int largest = 0;
    const auto check = [&] (const juce::Path& path, const char* what, int round) {
        const auto c = compare (ownCoverage (rasterizer, path), frameworkCoverage (path));
        largest = std::max (largest, c.largest);
        // A pixel where an inner joint folds back may differ by up to a third;
        // few do (long thin slants, where the framework samples each row at one place, the most).
        EXPECT_LE (c.largest, 85) << what << " " << round;
        EXPECT_LE (c.farOff, std::max (4, c.covered / 6)) << what << " " << round;
        EXPECT_NEAR (c.ownTotal, c.frameworkTotal, 0.01 * c.frameworkTotal + 255.0) << what << " " << round;
    };
    for (int round = 0; round < 200; ++round)
    {
        // A polygon around a centre, its corners in order of angle.
        juce::Path polygon;
        const float cx = x(), cy = y();
        const int corners = 3 + round % 9;
        for (int i = 0; i < corners; ++i)
        {
            const float angle = juce::MathConstants<float>::twoPi * ((float) i + 0.8f * unit (random)) / (float) corners;
            const float radius = 1.0f + 50.0f * unit (random);
            const juce::Point<float> corner (cx + radius * std::cos (angle), cy + radius * std::sin (angle));
            i == 0 ? polygon.startNewSubPath (corner) : polygon.lineTo (corner);
        }
        polygon.closeSubPath();
        check (polygon, "polygon", round);

        juce::Path circle;
        const float r = 0.3f + 30.0f * unit (random);
        circle.addEllipse (x(), y(), 2.0f * r, 2.0f * r);
        check (circle, "circle", round);

        juce::Path segment;
        segment.addLineSegment ({ x(), y(), x(), y() }, 0.8f + 0.1f * (float) (round % 40)); // the thinnest the visual draws: 0.8 px
        check (segment, "segment", round);

        // A bumpy line across the area, as the envelope's lines are.
        juce::Path line;
        float level = y();
        for (float px = -20.0f; px < width + 20.0f; px += 2.5f)
        {
            level += (unit (random) - 0.5f) * (float) (round % 5) * 4.0f;
            px < -19.0f ? line.startNewSubPath (px, level) : line.lineTo (px, level);
        }
        juce::Path stroked;
        juce::PathStrokeType (0.8f + (float) (round % 16), juce::PathStrokeType::curved,
                              round % 2 == 0 ? juce::PathStrokeType::rounded : juce::PathStrokeType::butt)
            .createStrokedPath (stroked, line);
        check (stroked, "stroke", round);
    }
    std::cout << "largest difference of a pixel: " << largest << " of 255\n";
}
