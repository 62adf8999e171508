/*
 * Checks the cabinet display's curve of 140 log-spaced points against reference magnitudes worked
 * out in `cabref`, when the display recomputes it, how it floors bad input, and the picture it
 * draws. The fixture prepares a processor at 48 kHz, moves parameters the way a host would, and
 * loads user responses as WAV files written to a temporary folder. The display reads that
 * processor, so each test sets parameters or loads a response first, then calls `refreshCurve`,
 * and only then reads `getCurve` or renders. The picture tests reuse the fixture at the window's
 * size.
 */
#include "ComponentImages.h"

#include "editor/CabDisplay.h"
#include "editor/Palette.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"
#include "support/CabinetReference.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace
{
using testsupport::decayingNoise;
// Point i of 140 on a log scale from 40 Hz to 16 kHz: i = 0 gives 40 Hz, i = 139 gives 40 · 400 =
// 16 kHz, and halfway (i = 69.5) gives 40 · 20 = 800 Hz.
double pointHz (int i)
{
    return 40.0 * std::pow (400.0, i / 139.0);
}

class CabDisplayTest : public testing::Test
{
protected:
    // The reference microphone and cut filters below are evaluated at this same 48 kHz, whatever
    // the loaded response's own rate.
    void SetUp() override { processor.prepareToPlay (48000.0, 512); }

    // Goes through the normalised 0..1 value, so the parameter's own range and snapping apply;
    // expectations therefore read the stored value back with `raw` rather than reuse the value
    // asked for.
    void set (const juce::String& id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    float raw (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

    void setCabinet (int cab, float micPos, float lowCut, float highCut)
    {
        set (ParamID::cab, (float) cab);
        set (ParamID::micPos, micPos);
        set (ParamID::lowCut, lowCut);
        set (ParamID::highCut, highCut);
    }

    // Writes a one-channel WAV at `rate` into the temporary folder and reports whether the
    // processor accepted it.
    bool loadResponse (const juce::String& name, const std::vector<float>& samples, double rate)
    {
        return processor.loadUserIR (folder.writeWav (name, { samples }, rate));
    }

    // The curve worked out independently from the response the processor holds
    // now: its DTFT over the first 80 ms, then the microphone filters and cuts.
    void expectCurveOfLoadedResponse (double toleranceDb, const char* what)
    {
        double rate = 0.0;
        // `rate` is filled in by the call, as the response's own rate.
        auto h = processor.getCabinetIR (rate);
        // Keeps at most 80 ms, as the display reads: 3840 samples at 48 kHz. Shorter responses are
        // left whole.
        h.resize (std::min (h.size(), (size_t) (0.08 * rate)));
        const auto& curve = display.getCurve();
        ASSERT_EQ (curve.size(), 140u) << what;
        for (int i = 0; i < 140; ++i)
        {
            const double f = pointHz (i);
            // Points above the response's Nyquist frequency are skipped here; a later test checks
            // that they read the floor.
            if (f > rate / 2.0)
                continue;
            // The display floors every point at -60 dB, so the expectation does too.
            const double expected = std::max (
                -60.0, cabref::toDb (cabref::magnitudeAt (h, f, rate)
                                     * cabref::microphoneAndCutsMagnitude (f, 48000.0, raw (ParamID::micPos),
                                                                           raw (ParamID::lowCut), raw (ParamID::highCut))));
            EXPECT_NEAR (curve[(size_t) i], expected, toleranceDb) << what << " at " << f << " Hz";
        }
    }

    KeltoProcessor processor;
    CabDisplay display { processor };
    testsupport::TempFolder folder;
};

TEST_F (CabDisplayTest, BuiltInCabinetsMatchTheAnalyticSection)
{
    const struct
    {
        float micPos, lowCut, highCut;
    } settings[] = { { 25.0f, 60.0f, 12000.0f }, { 0.0f, 20.0f, 20000.0f }, { 100.0f, 300.0f, 2000.0f }, { 62.5f, 140.0f, 5000.0f } };

    // Before the first refresh there is no curve at all.
    EXPECT_TRUE (display.getCurve().empty());
    for (int cab = 0; cab < 4; ++cab)
        for (const auto& s : settings)
        {
            setCabinet (cab, s.micPos, s.lowCut, s.highCut);
            display.refreshCurve();
            const auto& curve = display.getCurve();
            ASSERT_EQ (curve.size(), 140u);
            for (int i = 0; i < 140; ++i)
            {
                const double f = pointHz (i);
                // Only points from 100 Hz to 10 kHz are compared, which is point indices 22 to
                // 128, within 0.5 dB.
                if (f < 100.0 || f > 10000.0)
                    continue;
                const double expected = std::max (
                    -60.0, cabref::toDb (cabref::sectionMagnitude (cab, f, 48000.0, raw (ParamID::micPos),
                                                                   raw (ParamID::lowCut), raw (ParamID::highCut))));
                EXPECT_NEAR (curve[(size_t) i], expected, 0.5)
                    << "cabinet " << cab << ", mic " << s.micPos << ", cuts " << s.lowCut << "/" << s.highCut << ", " << f << " Hz";
            }
        }
}

TEST_F (CabDisplayTest, RefreshesOnlyWhenTheShownSettingsChange)
{
    setCabinet (1, 25.0f, 60.0f, 12000.0f);
    display.refreshCurve();
    const auto first = display.getCurve();

    // The mic position counts to one decimal place. The parameter snaps to
    // tenths, so write the raw value the way a stray float would land.
    auto* micPos = processor.apvts.getRawParameterValue (ParamID::micPos);
    // Storing straight into the raw value skips the parameter's snapping, so a value between
    // tenths can be tried.
    micPos->store (25.04f);
    display.refreshCurve();
    EXPECT_EQ (display.getCurve(), first) << "25.04 reads 25.0: no refresh";

    micPos->store (25.06f);
    display.refreshCurve();
    EXPECT_NE (display.getCurve(), first) << "25.06 reads 25.1: refresh";

    // Every other setting in the signature.
    const struct
    {
        const juce::String& id;
        float value;
    } changes[] = { { ParamID::cab, 2.0f }, { ParamID::lowCut, 61.0f }, { ParamID::highCut, 11999.0f } };
    // The changes build on one another (the cabinet stays 2 when the cuts move), and each one
    // alone must alter the curve.
    for (const auto& c : changes)
    {
        const auto before = display.getCurve();
        set (c.id, c.value);
        display.refreshCurve();
        EXPECT_NE (display.getCurve(), before) << c.id;
    }
}

TEST_F (CabDisplayTest, CustomIRWithoutAResponseShowsTheFirstCabinet)
{
    setCabinet (0, 40.0f, 80.0f, 9000.0f);
    display.refreshCurve();
    const auto firstCabinet = display.getCurve();

    set (ParamID::cab, 2.0f);
    display.refreshCurve();
    ASSERT_NE (display.getCurve(), firstCabinet);

    // Cabinet 4 is the custom response. With none loaded, the curve must be cabinet 0's under the
    // same mic and cut settings.
    set (ParamID::cab, 4.0f);
    display.refreshCurve();
    EXPECT_EQ (display.getCurve(), firstCabinet);
}

TEST_F (CabDisplayTest, AnotherResponseUnderTheSameNameRedraws)
{
    ASSERT_TRUE (loadResponse ("room.wav", decayingNoise (2400, 1, 300.0), 48000.0));
    display.refreshCurve();
    const auto first = display.getCurve();
    expectCurveOfLoadedResponse (0.01, "first response");

    // The same file, edited and loaded again: same name, same flag.
    ASSERT_TRUE (loadResponse ("room.wav", decayingNoise (2400, 2, 300.0), 48000.0));
    display.refreshCurve();
    EXPECT_NE (display.getCurve(), first);
    expectCurveOfLoadedResponse (0.01, "second response");
}

TEST_F (CabDisplayTest, UserResponsesAreReadOverTheirFirst80msAtTheirOwnRate)
{
    const struct
    {
        const char* what;
        double rate;
        int length;
        double decaySamples;
    } cases[] = {
        { "shorter than 80 ms", 48000.0, 1000, 200.0 },
        { "longer than 80 ms, tail beyond it", 44100.0, 8820, 3000.0 },
        { "96 kHz, longer than 80 ms", 96000.0, 12000, 4000.0 },
        { "16 kHz", 16000.0, 1600, 150.0 },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (loadResponse (juce::String (c.what) + ".wav", decayingNoise (c.length, 7, c.decaySamples), c.rate)) << c.what;
        display.refreshCurve();
        expectCurveOfLoadedResponse (0.01, c.what);

        // Where the response rings on past 80 ms, reading all of it would draw another curve.
        double rate = 0.0;
        const auto h = processor.getCabinetIR (rate);
        // Only where the decay outlasts 20 ms and the response outlasts 80 ms. That holds for the
        // 44.1 kHz case (3000 > 882 samples, 8820 > 3528) and the 96 kHz case, but not the
        // 1000-sample or 16 kHz ones.
        if (c.decaySamples > 0.02 * rate && h.size() > (size_t) (0.08 * rate))
        {
            double largestDifference = 0.0;
            // Below 0.45 of the response's rate, the curve over the whole response must differ
            // somewhere by more than 0.5 dB from the one shown.
            for (int i = 0; i < 140 && pointHz (i) < 0.45 * rate; ++i)
            {
                const double f = pointHz (i);
                const double whole = cabref::toDb (cabref::magnitudeAt (h, f, rate)
                                                   * cabref::microphoneAndCutsMagnitude (f, 48000.0, raw (ParamID::micPos),
                                                                                         raw (ParamID::lowCut), raw (ParamID::highCut)));
                largestDifference = std::max (largestDifference, std::abs (whole - display.getCurve()[(size_t) i]));
            }
            EXPECT_GT (largestDifference, 0.5) << c.what;
        }

        // Nothing is mirrored above the response's own Nyquist frequency.
        for (int i = 0; i < 140; ++i)
        {
            // Only the 16 kHz response reaches this: its Nyquist frequency is 8 kHz, so points 123
            // to 139 must read the floor. The 44.1 kHz Nyquist frequency lies above the top point.
            if (pointHz (i) > c.rate / 2.0)
            {
                EXPECT_EQ (display.getCurve()[(size_t) i], -60.0f) << c.what << " at " << pointHz (i) << " Hz";
            }
        }
    }

}

// `computeCurve` takes the response, its rate, mic position and the two cuts. An infinite sample,
// a NaN sample, an empty response and an all-zero one must all give 140 points at the floor.
TEST (CabDisplayCurve, ResponsesThatGiveNoFiniteProductReadTheFloor)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& h : { std::vector<float> { 1.0f, inf }, std::vector<float> { nan, 0.5f }, std::vector<float> {},
                           std::vector<float> (64, 0.0f) })
    {
        const auto curve = CabDisplay::computeCurve (h, 48000.0, 25.0, 60.0, 12000.0);
        ASSERT_EQ (curve.size(), 140u);
        for (const float v : curve)
            EXPECT_EQ (v, -60.0f);
    }

    // A response without a usable rate has no curve either.
    for (const double rate : { 0.0, -48000.0, (double) inf, (double) nan })
    {
        const auto curve = CabDisplay::computeCurve ({ 1.0f, 0.5f }, rate, 25.0, 60.0, 12000.0);
        ASSERT_EQ (curve.size(), 140u);
        for (const float v : curve)
            EXPECT_EQ (v, -60.0f) << rate;
    }
}

// The display at its size in the window.
class CabDisplayPicture : public CabDisplayTest
{
protected:
    // The display's size in the window.
    static constexpr int w = 264, h = 136;

    void SetUp() override
    {
        CabDisplayTest::SetUp();
        display.setSize (w, h);
    }

    // The curve's stroke is the one bright thing on the display.
    static bool isStroke (juce::Colour c) { return c.getRed() > 120 && c.getGreen() > 120; }
};

TEST_F (CabDisplayPicture, BeforeTheFirstRefreshShowsBackdropGridAndLabels)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    const auto image = editortest::render (display, Palette::panel);
    // The backdrop: the background colour at alpha 0x99 laid over the panel.
    const auto backdrop = Palette::panel.overlaidWith (Palette::background.withAlpha ((juce::uint8) 0x99));
    // Pixel column of a frequency on the same log scale: 100 Hz → 40, 1 kHz → 142, 10 kHz → 243.
    const auto xOf = [] (double f) { return (int) std::lround (w * std::log (f / 40.0) / std::log (400.0)); };
    // The scale runs from +12 dB down to -30 dB over h - 8 rows, starting 4 rows down: 4 + 128 ·
    // 12/42 ≈ 40.6, so 0 dB is at row 41.
    const int zeroDbRow = (int) std::lround (4.0 + (h - 8) * 12.0 / 42.0);

    // The corner pixel shows the panel behind, so the display's corners are rounded.
    EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (0, 0), Palette::panel)) << "rounded corner";
    EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (50, 20), backdrop, 2));
    for (const double f : { 100.0, 1000.0, 10000.0 })
    {
        EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (xOf (f), 20), Palette::outline)) << f;
        // Grid lines reach row h - 3 but not h - 2.
        EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (xOf (f), h - 3), Palette::outline)) << f;
        EXPECT_FALSE (editortest::coloursNear (image.getPixelAt (xOf (f), h - 2), Palette::outline, 4)) << f;
        int labelPixels = 0;
        // The label box spans rows h - 14 to h - 3 and columns 3 to 29 pixels right of its line. A
        // label pixel is one whose red channel is more than 30 above the backdrop's.
        for (int y = h - 14; y < h - 2; ++y)
            for (int x = xOf (f) + 3; x < xOf (f) + 30; ++x)
                labelPixels += image.getPixelAt (x, y).getRed() > backdrop.getRed() + 30 ? 1 : 0;
        EXPECT_GT (labelPixels, 5) << "label at " << f;
    }
    // The 0 dB line is a brighter outline and one pixel thick: the row under it is plain backdrop.
    EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (50, zeroDbRow), Palette::outline.brighter (0.15f)));
    EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (50, zeroDbRow + 1), backdrop, 2));

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_FALSE (isStroke (image.getPixelAt (x, y))) << "no curve yet, at " << x << ", " << y;
}

TEST_F (CabDisplayPicture, ValuesBeyondTheScaleDrawAtTheInsets)
{
    // A ringing response: far above +12 dB at its resonance near 8 kHz once
    // normalised; with a 300 Hz low cut far below -30 dB at 40 Hz.
    std::vector<float> ringing (4800);
    for (size_t n = 0; n < ringing.size(); ++n)
        ringing[n] = (float) (std::pow (0.995, (double) n) * std::cos (2.0 * M_PI * 8000.0 * (double) n / 48000.0));
    // Per its comment, the 8 kHz ring exceeds +12 dB, and the 300 Hz low cut drops 40 Hz below -30
    // dB, so both ends of the scale are overrun.
    ASSERT_TRUE (loadResponse ("ringing.wav", ringing, 48000.0));
    set (ParamID::lowCut, 300.0f);
    set (ParamID::highCut, 20000.0f);
    display.refreshCurve();
    const auto& curve = display.getCurve();
    ASSERT_GT (*std::max_element (curve.begin(), curve.end()), 20.0f);
    ASSERT_LT (curve.front(), -40.0f);

    const auto image = editortest::render (display, Palette::panel);
    int top = h, bottom = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (isStroke (image.getPixelAt (x, y)))
            {
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    // The 1.6 px stroke centred 4 px inside the edges.
    EXPECT_EQ (top, 3);
    EXPECT_EQ (bottom, h - 4);

    // Below the curve the fill fades from the accent at the top: a point just
    // under the peak is lighter than the backdrop, the bottom row is not.
    const auto backdrop = Palette::panel.overlaidWith (Palette::background.withAlpha ((juce::uint8) 0x99));
    const int peak = (int) std::distance (curve.begin(), std::max_element (curve.begin(), curve.end()));
    // Point index to pixel column: i · w / 139.
    const int peakX = (int) std::lround (peak * (double) w / 139.0);
    // Row 12 lies just under the clamped peak, inside the fill.
    EXPECT_GT (image.getPixelAt (peakX, 12).getRed(), backdrop.getRed() + 4);
    EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (peakX, h - 1), backdrop, 2));
}
// At the default 12 kHz high cut the curve falls steeply through the "10k"
// label; the labels' pixels stay as they are without any curve.
TEST_F (CabDisplayPicture, TheCurveKeepsClearOfTheFrequencyLabels)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    // Rendered before any refresh, so the picture holds no curve.
    const auto without = editortest::render (display, Palette::panel);
    display.refreshCurve();
    ASSERT_EQ (raw (ParamID::highCut), 12000.0f) << "the default high cut";
    const auto with = editortest::render (display, Palette::panel);

    const struct
    {
        const char* text;
        double hz;
    } labels[] = { { "100", 100.0 }, { "1k", 1000.0 }, { "10k", 10000.0 } };
    for (const auto& label : labels)
    {
        // `labelArea` gives the box of a label's text. Every pixel in it must be the same with and
        // without the curve.
        const auto area = display.labelArea (label.text, label.hz);
        ASSERT_FALSE (area.isEmpty());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ASSERT_EQ (with.getPixelAt (x, y), without.getPixelAt (x, y)) << label.text << " at " << x << ", " << y;
    }

    // The curve does cross the "10k" label's box, so the test means something.
    const auto area = display.labelArea ("10k", 10000.0).toFloat();
    const auto& curve = display.getCurve();
    bool crosses = false;
    for (size_t i = 0; i < curve.size(); ++i)
    {
        const float x = (float) i * (float) w / (float) (curve.size() - 1);
        // Repeats the display's mapping, with values clamped to the scale: x = i · w / 139 and y =
        // 4 + (h - 8)(12 - dB)/42.
        const float y = 4.0f + (float) (h - 8) * (12.0f - std::clamp (curve[i], -30.0f, 12.0f)) / 42.0f;
        crosses = crosses || area.contains (x, y);
    }
    // Proves the curve's path does pass through the 10k label's box, so the equal-pixels check
    // above is not met trivially.
    EXPECT_TRUE (crosses);
}
} // namespace
