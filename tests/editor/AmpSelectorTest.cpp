/*
 * Tests AmpSelector against a KeltoProcessor's amp parameter: its row layout, choosing a row on
 * mouse release as a single host gesture, choosing nothing when the selector is too short,
 * repainting on hover, and how it paints each row. The fixture gives the selector its 190 by 166
 * size, builds mouse events on it, and reads the parameter back as a raw value, a normalised value
 * and a host index. ParameterWatch listens to the processor and counts the notifications for that
 * index, so the tests can check that a choice reaches the host once, inside a gesture.
 */
#include "ComponentImages.h"
#include "MouseEvents.h"
#include "RepaintCounter.h"

#include "editor/AmpSelector.h"
#include "editor/Palette.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <gtest/gtest.h>

using editortest::coloursNear;
using editortest::pixelAt;
using editortest::render;
using editortest::RepaintCounter;

namespace
{
// Counts the host notifications for one parameter: value changes and gestures.
struct ParameterWatch : juce::AudioProcessorListener
{
    explicit ParameterWatch (int watchedIndex) : index (watchedIndex) {}

    // The bool adds 1 only for the watched index; notifications for other parameters are ignored.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float) override { changes += i == index; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override
    {
        // insideGesture is set for a gesture on any index, not only the watched one.
        begins += i == index;
        // A change outside its gesture would reach the host unannounced.
        insideGesture = true;
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override
    {
        ends += i == index;
        insideGesture = false;
    }

    // The counts are cumulative, so tests reset them before each case.
    int index, changes = 0, begins = 0, ends = 0;
    bool insideGesture = false;
};

// The selector at its size in the window: rows 28.4 px high every 34.4 px.
class AmpSelectorTest : public testing::Test
{
protected:
    // With five rows and four 6 px gaps, 5 × 28.4 + 4 × 6 = 166, so the rows fill the height
    // exactly.
    AmpSelectorTest() { selector.setSize (190, 166); }

    juce::MouseEvent event (juce::Point<float> position, juce::Point<float> pressedAt)
    {
        // The press point is passed only when it differs from the current position; otherwise the
        // event carries none.
        return editortest::mouseEventOn (selector, position, 1,
                                         position != pressedAt ? std::optional (pressedAt) : std::nullopt);
    }

    juce::MouseEvent event (juce::Point<float> position) { return event (position, position); }

    void setAmp (int index)
    {
        auto* amp = processor.apvts.getParameter (ParamID::amp);
        // Converts the index through the parameter's range and notifies the host, so the watch
        // also sees these changes.
        amp->setValueNotifyingHost (amp->convertTo0to1 ((float) index));
    }
    float ampValue() { return processor.apvts.getRawParameterValue (ParamID::amp)->load(); }
    float ampNormalised() { return processor.apvts.getParameter (ParamID::amp)->getValue(); }
    int ampIndex() { return processor.apvts.getParameter (ParamID::amp)->getParameterIndex(); }

    // Top of the row plus half of 28.4; for example, row 4 gives 34.4 × 4 + 14.2 = 151.8.
    float rowCentre (int row) const { return 34.4f * (float) row + 14.2f; }

    // Declared before the selector, which takes a reference to it, so the processor is built first
    // and destroyed last.
    KeltoProcessor processor;
    AmpSelector selector { processor };
};

TEST_F (AmpSelectorTest, RowsFillTheHeightWithSixPixelGaps)
{
    for (int row = 0; row < 5; ++row)
    {
        const auto r = selector.rowBounds (row);
        EXPECT_FLOAT_EQ (r.getY(), 34.4f * (float) row);
        EXPECT_FLOAT_EQ (r.getHeight(), 28.4f);
        EXPECT_EQ (r.getWidth(), 190.0f);
    }
    // Row 4 starts at 137.6 and is 28.4 high, ending exactly at 166.
    EXPECT_FLOAT_EQ (selector.rowBounds (4).getBottom(), 166.0f);
}

TEST_F (AmpSelectorTest, ReleaseOverARowChoosesItInOneGesture)
{
    ParameterWatch watch (ampIndex());
    processor.addListener (&watch);

    // 68.8 is row 2's exact top. y = 30 and y = 135 lie in gaps (row 0 ends at 28.4, row 3 at
    // 131.6). x = 190 and y = 166 fall just past the right and bottom edges. When the press and
    // release rows differ, the release decides.
    const struct
    {
        const char* what;
        juce::Point<float> pressedAt, releasedAt;
        int before, after; // amp index
    } cases[] = {
        { "row 0", { 50, rowCentre (0) }, { 50, rowCentre (0) }, 3, 0 },
        { "row 1", { 50, rowCentre (1) }, { 50, rowCentre (1) }, 0, 1 },
        { "row 2, top edge", { 50, 68.8f }, { 50, 68.8f }, 0, 2 },
        { "row 3, far right", { 189, rowCentre (3) }, { 189, rowCentre (3) }, 0, 3 },
        { "row 4 (CAPTURE)", { 50, rowCentre (4) }, { 50, rowCentre (4) }, 0, 4 },
        { "pressed on row 1, released on row 3", { 50, rowCentre (1) }, { 50, rowCentre (3) }, 0, 3 },
        { "pressed in a gap, released on row 2", { 50, 31 }, { 50, rowCentre (2) }, 0, 2 },
        { "released in the gap under row 0", { 50, rowCentre (0) }, { 50, 30 }, 1, 1 },
        { "released in the gap under row 3", { 50, 135 }, { 50, 135 }, 1, 1 },
        { "released left of the rows", { 50, rowCentre (2) }, { -1, rowCentre (2) }, 1, 1 },
        { "released right of the rows", { 50, rowCentre (2) }, { 190, rowCentre (2) }, 1, 1 },
        { "released below the rows", { 50, rowCentre (4) }, { 50, 166 }, 1, 1 },
        { "released above the rows", { 50, rowCentre (0) }, { 50, -1 }, 1, 1 },
    };

    for (const auto& c : cases)
    {
        setAmp (c.before);
        // Reset after setAmp, since setAmp itself notifies the host.
        watch.changes = watch.begins = watch.ends = 0;
        selector.mouseDown (event (c.pressedAt));
        EXPECT_EQ (watch.changes, 0) << c.what << ": a press alone chooses nothing";
        selector.mouseUp (event (c.releasedAt, c.pressedAt));

        EXPECT_EQ (ampValue(), (float) c.after) << c.what;
        EXPECT_FLOAT_EQ (ampNormalised(), (float) c.after / 4.0f) << c.what;
        // When the value does not change, no begin, end or change may reach the host.
        const int gestures = c.before != c.after ? 1 : 0;
        EXPECT_EQ (watch.begins, gestures) << c.what;
        EXPECT_EQ (watch.ends, gestures) << c.what;
        EXPECT_EQ (watch.changes, gestures) << c.what;
        EXPECT_FALSE (watch.insideGesture) << c.what;
    }
    // The watch is a local that dies before the fixture's processor, so it must be removed first.
    processor.removeListener (&watch);
}

TEST_F (AmpSelectorTest, SelectorsTooShortForRowsChooseNothing)
{
    // Four 6 px gaps alone take 24 px, so none of these heights leaves any height for the rows.
    for (const int height : { 0, 10, 23, 24 })
    {
        selector.setSize (190, height);
        setAmp (2);
        // Runs from one pixel above the top to the bottom edge inclusive.
        for (int y = -1; y <= height; ++y)
        {
            EXPECT_EQ (selector.rowAt ({ 50, y }), -1) << height << " px high, y " << y;
            // A release with no press must not change the parameter either.
            selector.mouseUp (event ({ 50.0f, (float) y }));
        }
        EXPECT_EQ (ampValue(), 2.0f) << height;
        render (selector); // and it still paints
    }
}

TEST_F (AmpSelectorTest, HoverRepaintsOnlyWhenTheRowChanges)
{
    int repaints = 0;
    // The counter holds a reference to the local `repaints` and is removed again before the test
    // returns.
    selector.setCachedComponentImage (new RepaintCounter (repaints));
    selector.setVisible (true);
    repaints = 0; // showing it asked for one

    const auto pointer = juce::MouseCursor (juce::MouseCursor::PointingHandCursor);
    const auto normal = juce::MouseCursor (juce::MouseCursor::NormalCursor);
    const struct
    {
        const char* what;
        juce::Point<float> to;
        int hoverRow, repaints;
        bool overRow;
    } moves[] = {
        { "into row 0", { 50, 5 }, 0, 1, true },
        { "within row 0", { 80, 14 }, 0, 1, true },
        { "to row 0's bottom", { 120, 28 }, 0, 1, true },
        { "into the gap", { 120, 30 }, -1, 2, false },
        { "within the gap", { 60, 33 }, -1, 2, false },
        { "into row 1", { 60, 35 }, 1, 3, true },
        { "straight to row 4", { 60, rowCentre (4) }, 4, 4, true },
        { "within row 4", { 10, rowCentre (4) + 5 }, 4, 4, true },
    };
    for (const auto& m : moves)
    {
        selector.mouseMove (event (m.to));
        EXPECT_EQ (selector.getHoverRow(), m.hoverRow) << m.what;
        EXPECT_EQ (repaints, m.repaints) << m.what;
        EXPECT_TRUE (selector.getMouseCursor() == (m.overRow ? pointer : normal)) << m.what;
    }

    // Leaving from row 4 clears the hover and costs the fifth repaint.
    selector.mouseExit (event ({ 200, 5 }));
    EXPECT_EQ (selector.getHoverRow(), -1);
    EXPECT_EQ (repaints, 5);
    selector.setCachedComponentImage (nullptr);
}

TEST_F (AmpSelectorTest, PaintsSelectedHoveredAndIdleRows)
{
    // The name check below matches text pixels, so it needs the expected typeface.
    ASSERT_TRUE (editortest::typefaceInstalled());
    setAmp (2);
    selector.mouseMove (event ({ 150, rowCentre (3) }));
    // Row 2 is selected and row 3 hovered, drawn over the panel colour.
    const auto image = render (selector, Palette::panel);

    for (int row = 0; row < 5; ++row)
    {
        const auto accent = ampAccentColour (row);
        const float y = rowCentre (row);
        const bool selected = row == 2, hovered = row == 3;
        // The selected fill is the accent at alpha 0x29 over the panel, which is why its check
        // allows a tolerance of 2 for rounding.
        const auto fill = selected ? Palette::panel.overlaidWith (accent.withAlpha ((juce::uint8) 0x29))
                                   : hovered ? Palette::outline : Palette::surface;
        const int tolerance = selected ? 2 : 0;

        // x = 170 lies right of the name, where only the fill shows.
        EXPECT_TRUE (coloursNear (pixelAt (image, { 170, y }), fill, tolerance)) << "fill of row " << row;
        if (selected)
        {
            EXPECT_TRUE (coloursNear (pixelAt (image, { 8, y }), accent)) << "bar of row " << row;
            EXPECT_TRUE (coloursNear (pixelAt (image, { 15, y }), fill, tolerance)) << "no dot on row " << row;
        }
        else
        {
            EXPECT_TRUE (coloursNear (pixelAt (image, { 15, y }), fill.overlaidWith (accent.withAlpha ((juce::uint8) 0x8c)), 2))
                << "dot of row " << row;
            EXPECT_TRUE (coloursNear (pixelAt (image, { 8, y }), fill)) << "no bar on row " << row;
        }

        // The name: in the accent when selected, else dimmed text, brighter when hovered.
        const auto textColour = selected ? accent : fill.overlaidWith (Palette::text.withAlpha (hovered ? 0.9f : 0.6f));
        int matches = 0;
        // Scans a band 16 px high over columns 28 to 109 and counts pixels near the name's colour;
        // more than 10 matches stands for drawn text.
        for (int py = (int) (y - 8); py < (int) (y + 8); ++py)
            for (int px = 28; px < 110; ++px)
                matches += coloursNear (image.getPixelAt (px, py), textColour, selected ? 0 : 2) ? 1 : 0;
        EXPECT_GT (matches, 10) << "name of row " << row;
    }

    // Every paint reads the parameter: a change from elsewhere shows at the next paint.
    setAmp (4);
    const auto after = render (selector, Palette::panel);
    EXPECT_TRUE (coloursNear (pixelAt (after, { 8, rowCentre (4) }), ampAccentColour (4)));
    // Row 2 is now neither selected nor hovered, so it falls back to the idle surface.
    EXPECT_TRUE (coloursNear (pixelAt (after, { 170, rowCentre (2) }), Palette::surface));
}
} // namespace
