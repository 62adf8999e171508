/*
 * Checks pixel by pixel how the editor's look and feel draws its controls. Most tests build a
 * control, attach a KeltoLook, render it with the shared render helper and compare chosen points
 * against Palette colours through coloursNear. The knob test runs over a table of KnobCase values
 * and works out the expected arc angles from the same rotary parameters it gives the slider. The
 * power and arrow buttons are painted straight into an image instead, and a last test paints every
 * control at tiny sizes. Wherever a KeltoLook is attached, it is detached before the control goes
 * out of scope.
 */
#include "ComponentImages.h"

#include "editor/ArrowButton.h"
#include "editor/KeltoLook.h"
#include "editor/Palette.h"
#include "editor/PowerButton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <optional>

using editortest::coloursNear;
using editortest::pixelAt;
using editortest::render;

namespace
{
// Float pi, so the rotary angles below stay in float like the slider's own parameters.
constexpr float pi = juce::MathConstants<float>::pi;
// Fill colour given to every knob: an enabled knob's value arc must show exactly this colour.
const juce::Colour knobFill { 0xffb07cff };

// Any index at or below 0 gives the first accent and any index at or above 4 gives the last one;
// INT_MIN and INT_MAX check that the clamp holds at the ends of int.
TEST (AmpAccentColour, GivesOneAccentPerAmpAndClampsTheIndex)
{
    const struct
    {
        int index;
        juce::uint32 argb;
    } cases[] = { { INT_MIN, 0xffff6b8b }, { -1, 0xffff6b8b }, { 0, 0xffff6b8b }, { 1, 0xffff8a3d }, { 2, 0xffb07cff },
                  { 3, 0xff5b8cff },       { 4, 0xffdff3ff },  { 9, 0xffdff3ff }, { INT_MAX, 0xffdff3ff } };
    for (const auto& c : cases)
        EXPECT_EQ (ampAccentColour (c.index).getARGB(), c.argb) << c.index;
}

// A 100 x 100 knob as the editor builds them: a 270 degree sweep from 1.25 pi.
// Its dial: centre (50, 50), outer radius R = 46, track t = 5.52 on radius
// r = 43.24, body radius 36.06.
struct KnobCase
{
    const char* what;
    double minimum, maximum, value;
    bool enabled;
    // When set, it is stored as the slider's "bodyAlpha" property; when empty, the knob's default
    // opacity is tested.
    std::optional<double> bodyAlpha;
    bool valueArc;           // a value arc is drawn
    // Expected alpha at the dial centre, e.g. 0.72 gives 184 (0.72 * 255 = 183.6), -0.5 gives 0
    // and 3.0 gives 255, so the opacity is clamped to 0..1.
    juce::uint8 bodyAlphaByte;
};

// Lets gtest print a failing parameter by its label alone.
void PrintTo (const KnobCase& c, std::ostream* os)
{
    *os << c.what;
}

class Knob : public testing::TestWithParam<KnobCase>
{
protected:
    static constexpr float startAngle = 1.25f * pi, endAngle = 2.75f * pi;
    static constexpr float R = 46.0f, t = 0.12f * R, r = R - t / 2.0f, body = r - 1.3f * t;
    const juce::Point<float> centre { 50.0f, 50.0f };

    // Angles run clockwise from twelve o'clock with y pointing down: at the start angle 1.25 pi,
    // sin and cos are both -0.707, so the point lies lower left of the centre.
    juce::Point<float> at (float radius, float angle) const
    {
        return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
    }

    KeltoLook look;
};

TEST_P (Knob, DrawsTrackValueArcBodyAndPointer)
{
    const auto& c = GetParam();
    // With no text box, the whole 100 x 100 area is the dial, which the geometry above assumes.
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&look);
    slider.setRotaryParameters (startAngle, endAngle, true);
    slider.setRange (c.minimum, c.maximum);
    slider.setValue (c.value, juce::dontSendNotification);
    slider.setColour (juce::Slider::rotarySliderFillColourId, knobFill);
    slider.setEnabled (c.enabled);
    if (c.bodyAlpha)
        slider.getProperties().set ("bodyAlpha", *c.bodyAlpha);
    slider.setSize (100, 100);

    const auto image = render (slider);
    // Detached before the slider is destroyed, so it never keeps pointing at the look.
    slider.setLookAndFeel (nullptr);

    // Maps a value linearly onto the sweep, e.g. 6 on 0..10 gives 1.25 pi + 0.6 * 1.5 pi = 2.15
    // pi.
    const auto angleOf = [&] (double v) {
        return startAngle + (float) ((v - c.minimum) / (c.maximum - c.minimum)) * (endAngle - startAngle);
    };
    const float valueAngle = angleOf (c.value);
    // A range that straddles zero starts its arc at zero: on -12..36 the zero point is 1.25 pi +
    // 12 / 48 * 1.5 pi = 1.625 pi and the value 30 is at 2.5625 pi.
    const float zeroAngle = c.minimum < 0.0 && c.maximum > 0.0 ? angleOf (0.0) : startAngle;
    // The ends are ordered so a value below zero works too: -12 on -24..24 gives an arc from 1.625
    // pi up to zero at 2 pi.
    const float arcFrom = std::min (valueAngle, zeroAngle), arcTo = std::max (valueAngle, zeroAngle);

    // A disabled arc is expected as the fill at reduced alpha blended over the track colour.
    const auto arcColour = c.enabled ? knobFill : Palette::outline.overlaidWith (knobFill.withAlpha ((juce::uint8) 89));

    // Along the whole sweep: the value arc between the zero point and the value,
    // the bare track elsewhere (clear of the rounded caps at the arc's ends).
    for (int k = 1; k < 40; ++k)
    {
        // Steps of 1.5 pi / 40, about 0.118 rad, for k = 1..39, which leaves out the sweep's two
        // ends.
        const float angle = startAngle + (endAngle - startAngle) * (float) k / 40.0f;
        // 0.15 rad is a little more than one step, so the samples next to each end of the arc are
        // dropped.
        if (std::abs (angle - arcFrom) < 0.15f || std::abs (angle - arcTo) < 0.15f)
            continue;
        // The bounds are strict, and a case that expects no arc treats every sample as bare track.
        const bool onArc = c.valueArc && angle > arcFrom && angle < arcTo;
        EXPECT_TRUE (coloursNear (pixelAt (image, at (r, angle)), onArc ? arcColour : Palette::outline, 2))
            << c.what << ", angle " << angle;
    }

    // Body at the centre, drawn over nothing: its alpha is the body opacity.
    const auto middle = pixelAt (image, centre);
    EXPECT_EQ (middle.getAlpha(), c.bodyAlphaByte) << c.what;
    // A fully transparent centre has no meaningful colour, so its colour is checked only when some
    // alpha is left.
    if (c.bodyAlphaByte > 0)
    {
        // Alpha is forced back to opaque so only the colour is compared, with +-2 for the
        // precision lost to premultiplied storage.
        EXPECT_TRUE (coloursNear (middle.withAlpha ((juce::uint8) 255), Palette::surface, 2)) << c.what;
    }

    // Pointer along the value angle, over the body.
    EXPECT_TRUE (coloursNear (pixelAt (image, at (0.5f * body, valueAngle)), c.enabled ? Palette::text : Palette::textDim))
        << c.what;
}

// Each case becomes its own test, named by its label.
INSTANTIATE_TEST_SUITE_P (
    Look, Knob,
    testing::Values (KnobCase { "unipolar at its start", 0.0, 10.0, 0.0, true, {}, false, 255 },
                     KnobCase { "unipolar part way", 0.0, 10.0, 6.0, true, {}, true, 255 },
                     KnobCase { "unipolar at its end", 0.0, 10.0, 10.0, true, {}, true, 255 },
                     KnobCase { "bipolar at zero", -24.0, 24.0, 0.0, true, {}, false, 255 },
                     KnobCase { "bipolar below zero", -24.0, 24.0, -12.0, true, {}, true, 255 },
                     KnobCase { "bipolar above zero", -24.0, 24.0, 18.0, true, {}, true, 255 },
                     KnobCase { "lopsided bipolar above zero", -12.0, 36.0, 30.0, true, {}, true, 255 },
                     KnobCase { "disabled", 0.0, 10.0, 6.0, false, {}, true, 255 },
                     KnobCase { "disabled bipolar", -24.0, 24.0, -20.0, false, {}, true, 255 },
                     KnobCase { "body alpha 72 percent", 0.0, 10.0, 5.0, true, 0.72, true, 184 },
                     KnobCase { "body alpha below 0", 0.0, 10.0, 5.0, true, -0.5, true, 0 },
                     KnobCase { "body alpha above 1", 0.0, 10.0, 5.0, true, 3.0, true, 255 }),
    [] (const testing::TestParamInfo<KnobCase>& info) {
        std::string name (info.param.what);
        // gtest accepts only letters, digits and underscores in names, e.g. "body alpha 72
        // percent" becomes body_alpha_72_percent; the unsigned char cast keeps isalnum defined for
        // negative chars.
        std::replace_if (name.begin(), name.end(), [] (char ch) { return ! std::isalnum ((unsigned char) ch); }, '_');
        return name;
    });

// The combo box, text buttons and the two drawn buttons, each in its states,
// judged at a few points: exact colours on solid fills, +-2 where blended.
struct Probe
{
    juce::Point<float> point;
    juce::Colour expected;
    // 0 demands an exact colour.
    int tolerance = 0;
};

void expectProbes (const juce::Image& image, const std::vector<Probe>& probes, const char* what)
{
    for (const auto& p : probes)
        EXPECT_TRUE (coloursNear (pixelAt (image, p.point), p.expected, p.tolerance))
            << what << " at " << p.point.toString();
}

// The strongest (most opaque) pixel of an area drawn over nothing.
juce::Colour mostOpaque (const juce::Image& image, juce::Rectangle<int> area)
{
    // Only a strictly higher alpha replaces the best so far, so ties keep the first pixel scanned
    // and an area with nothing drawn gives transparent black.
    juce::Colour best = juce::Colours::transparentBlack;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                best = image.getPixelAt (x, y);
    return best;
}

TEST (Look, ComboBoxFillsItsBackgroundDimmedWhenDisabledAndKeepsItsArrow)
{
    KeltoLook look;
    for (const bool enabled : { true, false })
    {
        juce::ComboBox box;
        box.setLookAndFeel (&look);
        box.setSize (120, 30);
        box.setEnabled (enabled);
        // Left of the text, inside the rounded fill.
        // Half alpha over nothing is stored premultiplied: +-2 there.
        expectProbes (render (box),
                      { { { 4.5f, 15.5f }, withScaledAlpha (Palette::surface, enabled ? 1.0 : 0.5), enabled ? 0 : 2 } },
                      enabled ? "enabled box" : "disabled box");

        // With a clear fill, the chevron's own colour shows: the arrow colour,
        // not dimmed when disabled.
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
        // x 100..111, y 11..19: the right end of the 120 x 30 box, where the chevron is drawn.
        const auto chevron = mostOpaque (render (box), { 100, 11, 12, 9 });
        // Above 200 shows that the chevron is drawn close to solid in both states.
        EXPECT_GT (chevron.getAlpha(), 200);
        EXPECT_TRUE (coloursNear (chevron.withAlpha ((juce::uint8) 255), Palette::textDim, 2));
        box.setLookAndFeel (nullptr);
    }
}

struct TextButtonCase
{
    const char* what;
    bool toggled, hovered, enabled;
    // When set, it becomes buttonOnColourId and must replace the default toggled pill colour.
    std::optional<juce::Colour> ownOnColour;
    juce::Colour pill, text;
};

TEST (Look, TextButtonsArePillsInTheirOwnOnAndOffColours)
{
    // The text-colour count depends on glyphs being drawn, so the test stops here without the
    // typeface.
    ASSERT_TRUE (editortest::typefaceInstalled());
    // The hover shade: each hovered pill is expected 0.12 brighter than its plain state.
    const auto lighter = [] (juce::Colour c) { return c.brighter (0.12f); };
    const TextButtonCase cases[] = {
        { "off", false, false, true, {}, Palette::surface, Palette::textDim },
        { "off, hovered", false, true, true, {}, lighter (Palette::surface), Palette::textDim },
        { "toggled", true, false, true, {}, Palette::textBright, Palette::background },
        { "toggled, hovered", true, true, true, {}, lighter (Palette::textBright), Palette::background },
        { "toggled, own on colour", true, false, true, Palette::accent, Palette::accent, Palette::background },
        { "off, disabled", false, false, false, {}, withScaledAlpha (Palette::surface, 0.5), {} },
        { "toggled, disabled", true, false, false, {}, withScaledAlpha (Palette::textBright, 0.5), {} },
    };

    KeltoLook look;
    for (const auto& c : cases)
    {
        juce::TextButton button ("TUNER");
        button.setLookAndFeel (&look);
        button.setSize (84, 30);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        if (c.ownOnColour)
            button.setColour (juce::TextButton::buttonOnColourId, *c.ownOnColour);
        button.setEnabled (c.enabled);
        // Sets the hover state directly, so no mouse is needed.
        if (c.hovered)
            button.setState (juce::Button::buttonOver);

        const auto image = render (button);
        button.setLookAndFeel (nullptr);

        // The pill: solid at its left end and in the middle of its rounded ends.
        const int tolerance = c.enabled ? 0 : 2; // half alpha over nothing is stored premultiplied
        // Both points lie on the middle row of the 30-high pill, one well inside it and one at 2.5
        // px inside its left end.
        expectProbes (image, { { { 10.5f, 15.5f }, c.pill, tolerance }, { { 2.5f, 15.5f }, c.pill, tolerance } }, c.what);
        // A transparent corner shows that the ends are rounded.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << c.what << ": the corner lies outside the pill";
        if (c.enabled)
        {
            // Disabled cases give no text colour, so their text is not checked.
            EXPECT_GT (editortest::countPixels (image, { 20, 5, 44, 20 }, c.text), 5) << c.what << ": text colour";
        }
    }
}

struct DrawnButtonCase
{
    const char* what;
    bool toggled, highlighted, down;
    std::vector<Probe> probes;
};

// Draws the button straight through its paint routine, so a press can be shown
// without hovering.
juce::Image paintButton (juce::Button& button, bool highlighted, bool down)
{
    // 30 x 30 and cleared to transparent, the size every drawn-button test gives its button; any
    // other button type comes back blank.
    juce::Image image (juce::Image::ARGB, 30, 30, true);
    juce::Graphics g (image);
    if (auto* power = dynamic_cast<PowerButton*> (&button))
        power->paintButton (g, highlighted, down);
    else if (auto* arrow = dynamic_cast<ArrowButton*> (&button))
        arrow->paintButton (g, highlighted, down);
    return image;
}

TEST (Look, PowerButtonShowsBypassByDiscRingAndIcon)
{
    // 30 x 30: disc of radius 14 around (15, 15), ring on radius 13, icon ring
    // of radius 6.72 around (15, 16) with its stem above.
    const juce::Point<float> disc { 24.5f, 15.5f }, ring { 27.5f, 15.5f }, iconArc { 14.5f, 22.5f },
        stem { 14.5f, 10.5f };
    // The ring is expected as the accent at alpha 0x40 laid over whatever lies under it.
    const auto ringOver = [] (juce::Colour under) { return under.overlaidWith (Palette::accent.withAlpha ((juce::uint8) 0x40)); };
    // The disc colour expected while hovered.
    const auto lit = Palette::outline.brighter (0.12f);

    // Toggled means bypassed: an unbypassed button draws its icon in the accent and a bypassed one
    // in textDim.
    const DrawnButtonCase cases[] = {
        { "on", false, false, false,
          { { disc, Palette::outline }, { ring, ringOver (Palette::outline), 2 }, { iconArc, Palette::accent }, { stem, Palette::accent } } },
        { "on, hovered", false, true, false,
          { { disc, lit }, { ring, ringOver (lit), 2 }, { iconArc, Palette::accent } } },
        { "bypassed", true, false, false,
          { { disc, Palette::surface }, { ring, Palette::surface }, { iconArc, Palette::textDim }, { stem, Palette::textDim } } },
        { "bypassed, pressed", true, false, true,
          { { disc, Palette::surface.brighter (0.12f) }, { iconArc, Palette::textDim } } },
    };

    for (const auto& c : cases)
    {
        PowerButton button ("Bypass");
        button.setSize (30, 30);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        expectProbes (paintButton (button, c.highlighted, c.down), c.probes, c.what);
    }
}

TEST (Look, ArrowButtonsPointTheirWayAndLightOnlyWhenHovered)
{
    for (const bool isNext : { true, false })
    {
        ArrowButton button (isNext);
        // The direction alone sets the button's name.
        EXPECT_EQ (button.getName(), isNext ? "Next" : "Previous");
        button.setSize (30, 30);

        // Chevron around (15, 15): its tip 2 px towards its direction, its open
        // side 2 px away.
        const float d = isNext ? 2.0f : -2.0f;
        const struct
        {
            bool highlighted, down;
            juce::Colour fill;
            bool bright;
        } states[] = { { false, false, Palette::surface, false },
                       { true, false, Palette::surface.brighter (0.12f), true },
                       { false, true, Palette::surface.brighter (0.12f), false } };

        for (const auto& s : states)
        {
            const auto image = paintButton (button, s.highlighted, s.down);
            const auto what = juce::String (isNext ? "next" : "previous") + (s.highlighted ? ", hovered" : "")
                              + (s.down ? ", pressed" : "");
            // (4, 15) lies inside the fill, left of the chevron.
            EXPECT_TRUE (coloursNear (image.getPixelAt (4, 15), s.fill)) << what;
            // For next this is x = 12, inside the chevron's open side, where the fill shows
            // through.
            EXPECT_TRUE (coloursNear (pixelAt (image, { 15.0f - d * 1.5f, 15.5f }), s.fill)) << what << ": open side";
            // For next this is x = 17, on the chevron's tip, which must differ from the fill.
            EXPECT_NE (pixelAt (image, { 15.0f + d, 15.0f }), s.fill) << what << ": tip";

            // text and textDim differ in red by 92: the chevron's brightest
            // pixel tells which one was drawn.
            int brightest = 0;
            // The box x 11..19, y 9..21 holds the whole chevron.
            for (int y = 9; y < 22; ++y)
                for (int x = 11; x < 20; ++x)
                    brightest = std::max (brightest, (int) image.getPixelAt (x, y).getRed());
            // Only hovering lights the chevron: a press alone must stay no brighter than textDim
            // in red.
            if (s.bright)
                EXPECT_GT (brightest, Palette::textDim.getRed() + 20) << what;
            else
                EXPECT_LE (brightest, Palette::textDim.getRed()) << what;
        }
    }
}

// Painting at 0, 1, 2, 5 and 7 px must not fail; the images these draw are not checked.
TEST (Look, ComponentsSmallerThanTheirInsetsDrawWithoutFailing)
{
    KeltoLook look;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    juce::ComboBox box;
    juce::TextButton text ("SYNC");
    PowerButton power ("Bypass");
    ArrowButton arrow (true);
    juce::Component* components[] = { &knob, &box, &text, &power, &arrow };

    juce::Image image (juce::Image::ARGB, 16, 16, true);
    for (auto* component : components)
    {
        component->setLookAndFeel (&look);
        for (const int size : { 0, 1, 2, 5, 7 })
        {
            component->setSize (size, size);
            // A fresh Graphics for each paint, so no clip or transform carries over between draws.
            juce::Graphics g (image);
            component->paint (g);
        }
        component->setLookAndFeel (nullptr);
    }

    // A knob too small for its stroke has no dial at all.
    image.clear (image.getBounds());
    knob.setLookAndFeel (&look);
    knob.setSize (7, 7);
    {
        juce::Graphics g (image);
        knob.paint (g);
    }
    knob.setLookAndFeel (nullptr);
    // All 256 pixels must still be transparent.
    EXPECT_EQ (editortest::countPixels (image, image.getBounds(), juce::Colours::transparentBlack), 16 * 16);
}
} // namespace
