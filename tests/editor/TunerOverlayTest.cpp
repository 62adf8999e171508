/*
 * Tests the tuner's text rules and the overlay that tracks pitch. TunerText names the nearest
 * semitone with A4 at 440 Hz, formats the octave and frequency readout, and treats under 3 cents
 * off as in tune. The overlay is fed either through the processor's tuner ring and the detector,
 * via updatePitch, or directly with takeReading. The tests cover the smoothing of cents, the
 * accepted frequency range, the counting of misses, the median history, and the colours seen in a
 * rendered snapshot.
 */
#include "ComponentImages.h"

#include "editor/Palette.h"
#include "editor/TunerOverlay.h"
#include "processor/KeltoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Each frequency rounds to its nearest semitone. The B3 to C4 boundary is near 254.2 Hz, so 255
// names C4 and 254 names B3.
TEST (TunerText, RulesForTheNoteTheReadoutAndTheStatus)
{
    const struct
    {
        double hz;
        const char* name;
    } notes[] = { { 82.41, "E2" },  { 110.0, "A2" },   { 146.83, "D3" }, { 196.0, "G3" },  { 246.94, "B3" },
                  { 329.63, "E4" }, { 440.0, "A4" },   { 445.0, "A4" },  { 466.16, "A#4" }, { 261.63, "C4" },
                  { 255.0, "C4" },  { 254.0, "B3" },  { 30.87, "B0" },   { 32.7, "C1" },   { 1396.9, "F6" },  { 1318.5, "E6" } };
    for (const auto& n : notes)
        EXPECT_EQ (TunerText::noteName (n.hz), n.name) << n.hz;

    EXPECT_EQ (TunerText::readout ("E2", 82.41f), "octave 2   82.4 Hz");
    EXPECT_EQ (TunerText::readout ("A#3", 233.08f), "octave 3   233.1 Hz");

    // The in-tune band is open: 2.99 either way is in tune, while exactly 3.0 shows its cents.
    // Cents are shown to one decimal, so 49.96 reads +50.0. With no note shown, the prompt appears
    // whatever the cents.
    const struct
    {
        bool shown;
        float cents;
        const char* text;
    } statuses[] = { { true, 3.0f, "+3.0 cents" },  { true, 2.9f, "IN TUNE" },      { true, 0.0f, "IN TUNE" },
                     { true, -2.99f, "IN TUNE" },   { true, -3.0f, "-3.0 cents" },  { true, -12.0f, "-12.0 cents" },
                     { true, 4.24f, "+4.2 cents" }, { true, 49.96f, "+50.0 cents" }, { false, 0.0f, "Play a single open string" },
                     { false, 12.0f, "Play a single open string" } };
    for (const auto& s : statuses)
        EXPECT_EQ (TunerText::status (s.shown, s.cents), s.text) << s.cents;
}

class TunerTest : public testing::Test
{
protected:
    // The ring is prepared at 48 kHz before anything is pushed, matching the rate `play` generates
    // at.
    void SetUp() override { processor.tunerRing.prepare (48000.0); }

    // Fills the whole tuner ring from a 48 kHz input, as the input stage does.
    void play (double hz, float amplitude = 0.2f)
    {
        // Pushing more than four whole rings flushes out any earlier tone. `sample` keeps counting
        // across calls, so the sine stays continuous from one call to the next.
        for (int n = 0; n < 4 * TunerRing::size + 64; ++n, ++sample)
            processor.tunerRing.push (amplitude * (float) std::sin (2.0 * M_PI * hz * (double) sample / 48000.0));
    }
    void silence() { play (0.0, 0.0f); }

    // Each updatePitch is one round of detection and smoothing.
    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            overlay.updatePitch();
    }

    KeltoProcessor processor;
    TunerOverlay overlay { processor };
    long sample = 0;
};

TEST_F (TunerTest, AFreshOverlayShowsNothing)
{
    EXPECT_EQ (overlay.noteText(), "-");
    EXPECT_EQ (overlay.readoutText(), "");
    EXPECT_EQ (overlay.statusText(), "Play a single open string");
    EXPECT_EQ (overlay.noteColour(), Palette::outline);
}

TEST_F (TunerTest, SteadyLowEShowsInTune)
{
    play (82.41);
    tick();
    EXPECT_EQ (overlay.getNote(), "E2");
    EXPECT_EQ (overlay.noteText(), "E");
    EXPECT_NEAR (overlay.getFrequency(), 82.41f, 0.03f);
    EXPECT_EQ (overlay.readoutText(), "octave 2   82.4 Hz");
    EXPECT_LT (std::abs (overlay.getCents()), 1.0f);
    EXPECT_EQ (overlay.statusText(), "IN TUNE");
    EXPECT_EQ (overlay.noteColour(), Palette::accent);
}

TEST_F (TunerTest, CentsMove35PercentOfTheWayPerTick)
{
    play (445.0);
    // The target is taken from the detector's own reading rather than 445 Hz, so only the
    // smoothing is under test; 445 Hz is about 19.6 cents above A4.
    const float reading = detectPitch (processor.tunerRing);
    const double target = (TunerText::noteNumber (reading) - 69.0) * 100.0;
    ASSERT_NEAR (target, 19.6, 0.3);

    double expected = 0.0;
    for (int k = 1; k <= 8; ++k)
    {
        tick();
        // Each tick closes 35% of the remaining gap: 0 moves to 6.86, then to 11.32, and so on.
        expected += (target - expected) * 0.35;
        EXPECT_EQ (overlay.getNote(), "A4");
        EXPECT_NEAR (overlay.getCents(), expected, 1.0e-3) << "tick " << k;
    }
    // After eight ticks about 19 cents remain, outside the in-tune band, so the note turns bright
    // rather than accent.
    EXPECT_EQ (overlay.statusText(), "+" + juce::String (overlay.getCents(), 1) + " cents");
    EXPECT_EQ (overlay.noteColour(), Palette::textBright);
}

// Readings of 30 Hz or less and 1400 Hz or more count as misses, as do non-finite ones, so the
// last good note, frequency and cents stay.
TEST_F (TunerTest, ReadingsOutside30To1400HzAreMisses)
{
    play (82.41);
    tick();
    const auto cents = overlay.getCents();

    // Through the detector: 25 Hz lies below what it can find.
    play (25.0);
    tick();
    // Fed straight in, at and beyond both bounds.
    for (const float hz : { 1500.0f, 1400.0f, 30.0f, 25.0f, 0.0f, -82.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity() })
        overlay.takeReading (hz);

    EXPECT_EQ (overlay.getNote(), "E2");
    EXPECT_NEAR (overlay.getFrequency(), 82.41f, 0.03f);
    EXPECT_EQ (overlay.getCents(), cents);

    // Just inside both bounds counts.
    overlay.takeReading (1399.0f);
    EXPECT_EQ (overlay.getNote(), "F6");
    overlay.takeReading (30.5f);
    EXPECT_EQ (overlay.getNote(), "B0");
}

TEST_F (TunerTest, TwentyMissesKeepTheNoteAndTheTwentyFirstClearsIt)
{
    play (82.41);
    tick (5);
    silence();
    // Twenty silent ticks in a row still leave the last note showing.
    tick (20);
    EXPECT_EQ (overlay.noteText(), "E");
    EXPECT_EQ (overlay.readoutText(), "octave 2   82.4 Hz");
    EXPECT_EQ (overlay.noteColour(), Palette::accent);

    // The history still holds E: a reading within a semitone is steadied to it.
    overlay.takeReading (84.0f);
    EXPECT_NEAR (overlay.getFrequency(), 82.41f, 0.03f);

    silence();
    // After a 21st miss in a row, everything returns to the fresh state and the history is
    // emptied.
    tick (21);
    EXPECT_EQ (overlay.noteText(), "-");
    EXPECT_EQ (overlay.readoutText(), "");
    EXPECT_EQ (overlay.statusText(), "Play a single open string");
    EXPECT_EQ (overlay.noteColour(), Palette::outline);

    // The history was cleared: the same reading now stands as it is.
    overlay.takeReading (84.0f);
    EXPECT_EQ (overlay.getFrequency(), 84.0f);
    EXPECT_EQ (overlay.noteText(), "E");
}

// 85 Hz is about half a semitone above 82.41 Hz, and one such reading among five cannot move the
// median.
TEST_F (TunerTest, MedianSteadiesOutliersButNotAStringChange)
{
    play (82.41);
    tick (4);

    // Half a semitone sharp for one reading: the median of the last five wins.
    play (85.0);
    tick();
    EXPECT_NEAR (overlay.getFrequency(), 82.41f, 0.03f);
    EXPECT_EQ (overlay.getNote(), "E2");

    // A new string, five semitones up, shows on the next tick.
    play (110.0);
    tick();
    EXPECT_NEAR (overlay.getFrequency(), 110.0f, 0.05f);
    EXPECT_EQ (overlay.getNote(), "A2");
    EXPECT_EQ (overlay.readoutText(), "octave 2   110.0 Hz");
}

// The history holds five readings. An even count gives the lower of the two middle values. A
// reading more than a semitone from the others (95 against 101) is shown as it comes, and a sixth
// reading replaces the oldest, giving 101 to 105 with 103 in the middle.
TEST_F (TunerTest, MedianOfAPartlyFilledHistoryIsItsLowerMiddle)
{
    const struct
    {
        std::vector<float> readings;
        float shown; // after the last reading
    } cases[] = {
        { { 100.0f }, 100.0f },
        { { 100.0f, 103.0f }, 100.0f },               // two: the lower middle
        { { 100.0f, 103.0f, 104.0f }, 103.0f },       // three: the middle
        { { 100.0f, 101.0f, 102.0f, 104.0f }, 101.0f }, // four: the lower middle
        { { 100.0f, 101.0f, 102.0f, 103.0f, 99.0f }, 101.0f },
        { { 100.0f, 101.0f, 102.0f, 103.0f, 95.0f }, 95.0f }, // over a semitone away: as it comes
        { { 100.0f, 101.0f, 102.0f, 103.0f, 104.0f, 105.0f }, 103.0f }, // the oldest was overwritten
    };
    for (const auto& c : cases)
    {
        // A new overlay per case, so each history starts empty.
        TunerOverlay fresh (processor);
        for (const float hz : c.readings)
            fresh.takeReading (hz);
        EXPECT_FLOAT_EQ (fresh.getFrequency(), c.shown) << c.readings.size() << " readings";
    }
}

TEST_F (TunerTest, NoteColourInTheSnapshot)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    overlay.setSize (906, 566);
    // At this size the note stands in (40, 143, 826, 120) and the 560 px cents
    // meter starts at (173, 323).
    const juce::Rectangle<int> noteArea (40, 143, 826, 120);
    const float meterLeft = 173.0f, meterTop = 323.0f;

    const auto snapshotShows = [&] (juce::Colour expected, const char* what) {
        const auto image = editortest::render (overlay);
        // Exactly one of the three note colours may appear in the note area; the others must be
        // absent.
        const juce::Colour noteColours[] = { Palette::accent, Palette::textBright, Palette::outline };
        for (const auto colour : noteColours)
        {
            const int count = editortest::countPixels (image, noteArea, colour);
            if (colour == expected)
                EXPECT_GT (count, 200) << what;
            else
                EXPECT_EQ (count, 0) << what;
        }

        // The pointer, in the note's colour, only while a note is shown.
        const float x = meterLeft + (std::clamp (overlay.getCents(), -50.0f, 50.0f) + 50.0f) * 560.0f / 100.0f;
        const auto pointer = editortest::pixelAt (image, { x, meterTop - 6.0f });
        // With no note shown, the pointer is absent and the panel fill shows there.
        EXPECT_EQ (pointer, overlay.isNoteShown() ? expected : Palette::panel) << what;
    };

    snapshotShows (Palette::outline, "nothing shown");
    play (82.41);
    tick();
    snapshotShows (Palette::accent, "in tune");
    play (445.0);
    tick();
    snapshotShows (Palette::textBright, "out of tune");
}
} // namespace
