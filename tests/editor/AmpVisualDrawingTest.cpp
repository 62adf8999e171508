#include "AmpVisualTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
                    if (c.oldLayerDrawn)
                        Access::drawStyleLayer (visual, g, from, 1.0f - c.transition);
                    Access::drawStyleLayer (visual, g, to, c.transition);
                    Access::drawParticles (visual, g);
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
