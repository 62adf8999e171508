/*
 * Checks the editor's small parts on their own, each through its static functions or a drawing
 * call: how the preset box is filled and stepped through, how the level meter falls, maps a level
 * to its bar and draws it, which caption the cabinet row shows, and how a capture caption compares
 * and chooses its name and information line. The meter's drawing tests need the typeface
 * installed, and compare pixels with a tolerance through coloursNear.
 */
#include "ComponentImages.h"

#include "editor/CaptureCaption.h"
#include "editor/EditorTexts.h"
#include "editor/LevelMeter.h"
#include "editor/Palette.h"
#include "editor/PresetBrowsing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using editortest::coloursNear;

namespace
{
// The preset box's items, in order, as one line each: "item 3 Name",
// "heading NAME" or "separator".
juce::StringArray describeMenu (const juce::ComboBox& box)
{
    // Walks the whole menu tree in order, so items inside sub-menus would be listed as well.
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            lines.add ("separator");
        else if (item.isSectionHeader)
            lines.add ("heading " + item.text);
        else
            lines.add ("item " + juce::String (item.itemID) + " " + item.text);
    }
    return lines;
}

TEST (PresetBrowsing, CategoriesStartWithASeparatorAndAHeading)
{
    // Categories are case-sensitive, so "A" and "a" get separate headings; an uncategorised preset
    // after a category gets a separator but no heading, and item IDs run from 1 in table order.
    const std::vector<FactoryPreset> presets {
        { "", "Plain", "", {} },   { "A", "One", "", {} }, { "A", "Two", "", {} },
        { "B", "Three", "", {} },  { "", "Loose", "", {} }, { "a", "Four", "", {} },
    };
    juce::ComboBox box;
    PresetBrowsing::fillBox (box, presets);
    EXPECT_EQ (describeMenu (box), (juce::StringArray { "item 1 Plain", "separator", "heading A", "item 2 One",
                                                        "item 3 Two", "separator", "heading B", "item 4 Three",
                                                        "separator", "item 5 Loose", "separator", "heading a",
                                                        "item 6 Four" }));

    // A table that starts with a category has no separator on top.
    juce::ComboBox named;
    PresetBrowsing::fillBox (named, { { "A", "One", "", {} }, { "A", "Two", "", {} } });
    EXPECT_EQ (describeMenu (named), (juce::StringArray { "heading A", "item 1 One", "item 2 Two" }));
}

TEST (PresetBrowsing, ArrowsWrapAroundAndStartFromTheEnds)
{
    // With 29 presets, valid indices are 0 to 28; -1 stands for no current preset, so previous
    // gives the last and next gives the first.
    const struct
    {
        int current, previous, next;
    } cases[] = { { 0, 28, 1 }, { 5, 4, 6 }, { 28, 27, 0 }, { -1, 28, 0 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (PresetBrowsing::previous (c.current, 29), c.previous) << c.current;
        EXPECT_EQ (PresetBrowsing::next (c.current, 29), c.next) << c.current;
    }
    // With a single preset, both arrows stay on it.
    EXPECT_EQ (PresetBrowsing::next (0, 1), 0);
    EXPECT_EQ (PresetBrowsing::previous (0, 1), 0);
}

TEST (LevelMeter, FallsBy15PercentPerTickAndJumpsToHigherPeaks)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float shown, peak, next;
    } cases[] = {
        { 1.0f, 0.0f, 0.85f },  { 0.85f, 0.0f, 0.7225f }, { 0.5f, 0.9f, 0.9f }, { 0.5f, 0.3f, 0.425f },
        { 0.0f, 0.0f, 0.0f },   { 0.2f, 2.5f, 2.5f },
        // A peak that is not a number counts as silence: the meter stays finite and keeps falling.
        { 0.5f, inf, 0.425f },  { 0.5f, -inf, 0.425f },   { 0.5f, std::nanf (""), 0.425f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (LevelMeter::nextLevel (c.shown, c.peak), c.next) << c.shown << " then " << c.peak;
}

TEST (LevelMeter, BarSpansMinus60ToPlus6Decibels)
{
    const struct
    {
        // Levels map through decibels onto 66 dB: 0.01 is -40 dB, giving 20 / 66; 1.0 is 0 dB,
        // giving 60 / 66; 2.0 is about +6.02 dB and is clamped to 1; 0.001 and below, and negative
        // levels, give 0.
        float level, fraction;
    } cases[] = { { 0.0f, 0.0f },         { 0.001f, 0.0f },   { 0.0001f, 0.0f }, { 0.01f, 20.0f / 66.0f },
                  { 1.0f, 60.0f / 66.0f }, { 2.0f, 1.0f },      { 10.0f, 1.0f },   { -1.0f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (LevelMeter::fillFraction (c.level), c.fraction, 1.0e-3f) << c.level;
}

// The meter as drawn in the window: 9 x 508 at (10, 10), a 492 px bar.
TEST (LevelMeter, FillsInAccentOrAlertUpToTheLevel)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    // The bar runs from y 10 to 502, inside the meter's caption area below it.
    const float bottom = 10.0f + 492.0f;
    const struct
    {
        float level;
        juce::Colour fill;
    } cases[] = { { 1.0f, Palette::alert },           { 2.0f, Palette::alert },  { 0.99f, Palette::alert },
                  { 0.98f, Palette::accent },         { 0.5f, Palette::accent }, { 0.01f, Palette::accent } };
    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, 40, 540, true);
        {
            juce::Graphics g (image);
            g.fillAll (Palette::panel);
            drawMeter (g, { 10.0f, 10.0f, 9.0f, 508.0f }, c.level, "IN");
        }
        // For 0.5, fillFraction is about 0.818, so top is about 502 - 402.4 = 99.6; pixels 3 px
        // inside each end of the fill are checked.
        const float top = bottom - 492.0f * LevelMeter::fillFraction (c.level);
        EXPECT_TRUE (coloursNear (image.getPixelAt (14, (int) top + 3), c.fill)) << c.level;
        EXPECT_TRUE (coloursNear (image.getPixelAt (14, (int) bottom - 4), c.fill)) << c.level;
        // At 2.0 the fill reaches the bar's top (top is 10), so there is no unfilled part above it
        // to check.
        if (top > 20.0f)
        {
            EXPECT_TRUE (coloursNear (image.getPixelAt (14, (int) top - 4), Palette::outline)) << c.level;
        }

        // The 0 dB tick reaches 2 px beyond the bar on both sides.
        const int tick = (int) std::round (bottom - 492.0f * 0.90909094f);
        // 0.90909094 is 60 / 66, the 0 dB point, giving tick row 55; x 8 lies 2 px left of the bar
        // at x 10, and the row below it must be plain panel, so the tick is one pixel tall.
        EXPECT_TRUE (coloursNear (image.getPixelAt (8, tick), Palette::panel.overlaidWith (Palette::textDim.withAlpha ((juce::uint8) 153)), 1))
            << c.level;
        EXPECT_TRUE (coloursNear (image.getPixelAt (8, tick + 1), Palette::panel)) << c.level;

        int captionPixels = 0;
        // Rows 504 to 517 lie below the bar's bottom at 502, where the "IN" caption is drawn.
        for (int y = 504; y < 518; ++y)
            for (int x = 4; x < 25; ++x)
                captionPixels += image.getPixelAt (x, y) != Palette::panel;
        EXPECT_GT (captionPixels, 10) << "caption";
    }

    juce::Image empty (juce::Image::ARGB, 40, 540, true);
    {
        juce::Graphics g (empty);
        drawMeter (g, { 10.0f, 10.0f, 9.0f, 508.0f }, 0.0f, "IN");
    }
    // With level 0 there is no fill, and the empty bar shows the outline colour near its foot.
    EXPECT_TRUE (coloursNear (empty.getPixelAt (14, 498), Palette::outline));
}

TEST (EditorText, CabinetCaptionNamesTheResponseThatPlays)
{
    const struct
    {
        bool loaded;
        int cab;
        const char* caption;
    } cases[] = { { true, 4, "IR: Hall" },
                  { true, 0, "Loaded: Hall" },
                  { true, 3, "Loaded: Hall" },
                  { false, 4, "No IR loaded, using 4x12 Modern" },
                  { false, 0, "Built-in cabinet" },
                  { false, 2, "Built-in cabinet" } };
    // An IR name is passed only when one is loaded; cab 4 names the IR or the 4x12 Modern
    // fallback, while any other cab number gives "Loaded:" with a file or the plain built-in text.
    for (const auto& c : cases)
        EXPECT_EQ (EditorText::cabinetCaption (c.loaded, c.loaded ? "Hall" : "", c.cab), c.caption) << c.cab;
}

TEST (CaptureCaption, ComparesEveryPartOnItsOwn)
{
    // The five values are name, description, error, loading flag and current-capture flag, as the
    // cases below use them.
    const CaptureCaption ab { "AB", "", "", false, true };
    const CaptureCaption aAndB { "A", "B", "", false, true };
    EXPECT_FALSE (ab == aAndB) << "\"AB\" + \"\" is not \"A\" + \"B\"";
    EXPECT_FALSE ((CaptureCaption { "A", "", "B" }) == (CaptureCaption { "A", "B", "" }));
    EXPECT_FALSE ((CaptureCaption { "A", "", "", true }) == (CaptureCaption { "A", "", "", false }));
    EXPECT_TRUE (ab == (CaptureCaption { "AB", "", "", false, true }));
}

TEST (CaptureCaption, ShowsLoadingThenTheErrorThenTheCapture)
{
    const struct
    {
        const char* what;
        CaptureCaption caption;
        const char* name;
        float nameAlpha;
        const char* info;
        juce::Colour infoColour;
    } cases[] = {
        { "empty", {}, "CAPTURE: load a .nam file", 0.6f, "Plays a neural amp capture. Drop one here, or LOAD.", Palette::textDim },
        { "loading", { "", "", "", true, false }, "CAPTURE: load a .nam file", 0.6f, "Loading...", Palette::textDim },
        { "loading after an error", { "", "", "File not found", true, false }, "CAPTURE: load a .nam file", 0.6f,
          "Loading...", Palette::textDim },
        { "error", { "", "", "File not found", false, false }, "CAPTURE: load a .nam file", 0.6f, "File not found",
          Palette::alert },
        { "missing capture", { "Old Amp", "", "", false, false }, "Old Amp", 0.6f,
          "Plays a neural amp capture. Drop one here, or LOAD.", Palette::textDim },
        { "loaded", { "Lead Amp", "WaveNet, 48 kHz", "", false, true }, "Lead Amp", 1.0f, "WaveNet, 48 kHz",
          Palette::textDim },
        { "loaded, a later load failed", { "Lead Amp", "WaveNet, 48 kHz", "Bad file", false, true }, "Lead Amp", 1.0f,
          "Bad file", Palette::alert },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.caption.nameText(), c.name) << c.what;
        EXPECT_EQ (c.caption.nameAlpha(), c.nameAlpha) << c.what;
        EXPECT_EQ (c.caption.infoText(), c.info) << c.what;
        // Colours are compared exactly here, unlike the pixel checks, which allow a tolerance.
        EXPECT_EQ (c.caption.infoColour(), c.infoColour) << c.what;
    }
}
} // namespace
