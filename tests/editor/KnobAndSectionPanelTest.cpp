/*
 * Tests the knob and section panel editor components against a real processor's parameter tree.
 * The knob tests cover its label, its dial geometry and layout at several sizes, the link between
 * slider and parameter in both directions, and when changing the accent repaints. The panel tests
 * cover where the header switch goes, the body rectangle handed to the layout callback, the
 * dimming of children while the switch parameter is off, and the rendered title and activity light
 * colours. Each fixture builds its own processor, so every test starts from the parameter
 * defaults.
 */
#include "ComponentImages.h"
#include "MouseEvents.h"
#include "RepaintCounter.h"

#include "editor/KeltoLook.h"
#include "editor/Knob.h"
#include "editor/Palette.h"
#include "editor/SectionPanel.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <gtest/gtest.h>

using editortest::coloursNear;
using editortest::mouseEventOn;
using editortest::pixelAt;
using editortest::render;
using editortest::RepaintCounter;

namespace
{
// Reads the parameter in its own units rather than 0 to 1, so expectations can be written as plain
// values; the id must exist, as the pointer is used unchecked.
float rawValue (KeltoProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

// Converts the plain value to the normalised range before notifying, so the knob and panel hear
// the change as if it came from the host.
void setValue (KeltoProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

class KnobTest : public testing::Test
{
protected:
    KeltoProcessor processor;
};

TEST_F (KnobTest, ShowsItsLabelInCapitalsAboveTheDialAndAnEditableValueBelow)
{
    Knob knob (processor.apvts, ParamID::lowCut, "Low Cut", Palette::cabinetAccent);
    EXPECT_EQ (knob.label.getText(), "LOW CUT");
    EXPECT_EQ (knob.label.getFont().getHeight(), 10.5f);
    EXPECT_TRUE (knob.label.getFont().isBold());
    EXPECT_EQ (knob.label.findColour (juce::Label::textColourId), Palette::textDim);
    bool clicksSelf = true, clicksChildren = true;
    knob.label.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    // The label takes no clicks at all, so a press on the caption falls through to the dial.
    EXPECT_FALSE (clicksSelf || clicksChildren) << "a click on the label reaches the dial";

    EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    const auto rotary = knob.slider.getRotaryParameters();
    // From 1.25 pi to 2.75 pi is a sweep of 1.5 pi (270 degrees), leaving the gap at the bottom of
    // the dial.
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, 1.25f * juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.75f * juce::MathConstants<float>::pi);
    EXPECT_TRUE (rotary.stopAtEnd);
    EXPECT_EQ (knob.slider.findColour (juce::Slider::rotarySliderFillColourId), Palette::cabinetAccent);

    // The label always takes the top 14 px and the slider the rest: 122 - 14 = 108. At 40 x 10 the
    // label is cut to 10 px and the slider gets zero height.
    const struct
    {
        int w, h;
        juce::Rectangle<int> label, slider;
    } sizes[] = { { 96, 122, { 0, 0, 96, 14 }, { 0, 14, 96, 108 } },
                  { 88, 100, { 0, 0, 88, 14 }, { 0, 14, 88, 86 } },
                  { 40, 10, { 0, 0, 40, 10 }, { 0, 10, 40, 0 } } };
    for (const auto& s : sizes)
    {
        knob.setSize (s.w, s.h);
        EXPECT_EQ (knob.label.getBounds(), s.label) << s.w << " x " << s.h;
        EXPECT_EQ (knob.slider.getBounds(), s.slider) << s.w << " x " << s.h;
        EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (knob.slider.getTextBoxWidth(), s.w);
        EXPECT_EQ (knob.slider.getTextBoxHeight(), 16);
        EXPECT_TRUE (knob.slider.isTextBoxEditable());
    }
}

// Values are in each parameter's own units, and the defaults differ per parameter, so a
// double-click must find each parameter's own default.
TEST_F (KnobTest, MovesItsParameterAndDoubleClickReturnsToTheDefault)
{
    const struct
    {
        const char* id;
        float moved, defaultValue;
    } cases[] = { { "gain", 9.3f, 6.0f },        { "lowCut", 150.0f, 60.0f }, { "gateRelease", 300.0f, 60.0f },
                  { "delayTime", 900.0f, 380.0f }, { "inGain", -12.5f, 0.0f },  { "boostLevel", -3.0f, 6.0f } };
    for (const auto& c : cases)
    {
        Knob knob (processor.apvts, c.id, "Knob", Palette::accent);
        knob.setSize (96, 122);
        knob.slider.setValue (c.moved, juce::sendNotificationSync);
        EXPECT_NEAR (rawValue (processor, c.id), c.moved, 1.0e-3f) << c.id;

        // A two-click event is handed straight to the slider's handler, with no window or real
        // pointer needed.
        knob.slider.mouseDoubleClick (mouseEventOn (knob.slider, {}, 2));
        EXPECT_NEAR (knob.slider.getValue(), c.defaultValue, 1.0e-3) << c.id;
        EXPECT_NEAR (rawValue (processor, c.id), c.defaultValue, 1.0e-3f) << c.id;

        // The other way round: the parameter moves the dial.
        setValue (processor, c.id, c.moved);
        EXPECT_NEAR (knob.slider.getValue(), c.moved, 1.0e-3) << c.id;
    }

    // With no parameter behind the id, the slider keeps JUCE's default range of 0 to 10.
    Knob unbound (processor.apvts, "noSuchParameter", "None", Palette::accent);
    EXPECT_EQ (unbound.slider.getMaximum(), 10.0) << "keeps the slider's own range";
}

TEST_F (KnobTest, SetAccentRepaintsOnlyForANewColour)
{
    Knob knob (processor.apvts, ParamID::gain, "Gain", ampAccentColour (0));
    int repaints = 0;
    // The counter is installed before the knob is shown, and the count is zeroed after, so only
    // repaints caused by setAccent are counted.
    knob.slider.setCachedComponentImage (new RepaintCounter (repaints));
    knob.setVisible (true);
    repaints = 0;

    // Setting the colour the knob already has must not repaint.
    knob.setAccent (ampAccentColour (0));
    EXPECT_EQ (repaints, 0);
    knob.setAccent (ampAccentColour (2));
    EXPECT_GT (repaints, 0);
    EXPECT_EQ (knob.slider.findColour (juce::Slider::rotarySliderFillColourId), ampAccentColour (2));
    const int afterChange = repaints;
    knob.setAccent (ampAccentColour (2));
    EXPECT_EQ (repaints, afterChange);
    // Removed while `repaints` still lives, since the counter holds a reference to it.
    knob.slider.setCachedComponentImage (nullptr);
}

// Gives the panel the look and two plain children, and replaces its layout with a callback that
// records the body rectangle it is handed.
class SectionPanelTest : public testing::Test
{
protected:
    SectionPanelTest()
    {
        panel.setLookAndFeel (&look);
        panel.addAndMakeVisible (first);
        panel.addAndMakeVisible (second);
        panel.layout = [this] (juce::Rectangle<int> body) { lastBody = body; };
    }
    // The look is detached in the destructor body, before any member is destroyed.
    ~SectionPanelTest() override { panel.setLookAndFeel (nullptr); }

    KeltoLook look;
    KeltoProcessor processor;
    // Declared after `processor`, because members are built in declaration order and the panel
    // needs `processor.apvts`.
    SectionPanel panel { processor.apvts, "GATE", Palette::gateAccent, ParamID::gateOn };
    juce::Component first, second;
    juce::Rectangle<int> lastBody;
};

TEST_F (SectionPanelTest, PlacesTheSwitchInTheHeaderAndHandsTheBodyToItsLayout)
{
    // At 130 x 340 the 36 x 20 switch sits 8 px from the right edge (130 - 8 - 36 = 86). The body
    // is inset 8 px at the sides and bottom and starts at y 38, giving 130 - 16 = 114 by 340 - 38
    // - 8 = 294. The smaller sizes show the rectangles shrinking to zero rather than going
    // negative.
    const struct
    {
        int w, h;
        juce::Rectangle<int> onButton, body;
    } sizes[] = { { 130, 340, { 86, 8, 36, 20 }, { 8, 38, 114, 294 } },
                  { 280, 340, { 236, 8, 36, 20 }, { 8, 38, 264, 294 } },
                  { 54, 36, { 10, 8, 36, 20 }, { 8, 38, 38, 0 } },
                  { 20, 20, { 10, 8, 2, 4 }, { 8, 22, 4, 0 } },
                  { 0, 0, { 10, 8, 0, 0 }, { 8, 2, 0, 0 } } };
    for (const auto& s : sizes)
    {
        panel.setSize (s.w, s.h);
        EXPECT_EQ (panel.getOnButton().getBounds(), s.onButton) << s.w << " x " << s.h;
        EXPECT_EQ (lastBody, s.body) << s.w << " x " << s.h;
    }

    auto& on = panel.getOnButton();
    EXPECT_EQ (on.getButtonText(), "ON");
    EXPECT_EQ (on.getTooltip(), "Switch gate on or off");
    EXPECT_TRUE (on.getClickingTogglesState());
    EXPECT_EQ (on.findColour (juce::TextButton::buttonOnColourId), Palette::gateAccent);
    EXPECT_EQ (on.findColour (juce::TextButton::textColourOnId), Palette::background);
}

TEST_F (SectionPanelTest, SwitchingOffDimsEveryControlButTheSwitch)
{
    panel.setSize (130, 340);
    auto& on = panel.getOnButton();
    // The gate starts switched on, so the first step is a real change.
    ASSERT_TRUE (on.getToggleState());

    // The steps drive the change from both ends, once through the button and once through the
    // parameter. Off must dim the children to 0.4, and on must restore them to 1.
    const struct
    {
        const char* what;
        std::function<void()> act;
        float alpha;
        float parameter;
    } steps[] = {
        { "the switch clicked off", [&] { on.setToggleState (false, juce::sendNotificationSync); }, 0.4f, 0.0f },
        { "the parameter set on elsewhere", [&] { setValue (processor, ParamID::gateOn, 1.0f); }, 1.0f, 1.0f },
        { "the parameter set off elsewhere", [&] { setValue (processor, ParamID::gateOn, 0.0f); }, 0.4f, 0.0f },
        { "the switch clicked on", [&] { on.setToggleState (true, juce::sendNotificationSync); }, 1.0f, 1.0f },
    };
    for (const auto& step : steps)
    {
        step.act();
        EXPECT_EQ (rawValue (processor, ParamID::gateOn), step.parameter) << step.what;
        // Called directly, so the check does not depend on any timer.
        panel.refresh();
        EXPECT_EQ (first.getAlpha(), step.alpha) << step.what;
        EXPECT_EQ (second.getAlpha(), step.alpha) << step.what;
        EXPECT_EQ (on.getAlpha(), 1.0f) << step.what;
        EXPECT_TRUE (first.isEnabled()) << step.what << ": dimmed controls stay usable";
    }

    // A child's opacity changed behind the panel's back is put right by the next layout.
    setValue (processor, ParamID::gateOn, 0.0f);
    panel.refresh();
    first.setAlpha (1.0f);
    panel.refresh();
    // Setting the same parameter state again leaves the hand-set alpha alone.
    EXPECT_EQ (first.getAlpha(), 1.0f) << "refresh acts only on a change of the switch";
    // A resize runs the layout, and the layout applies the dimming again whatever refresh last
    // saw.
    panel.setSize (131, 340);
    EXPECT_EQ (first.getAlpha(), 0.4f);
}

TEST_F (SectionPanelTest, TitleAndActivityLightFollowTheSwitchAndTheSource)
{
    // The light's position depends on the title's measured width, so the bundled typeface must be
    // present.
    ASSERT_TRUE (editortest::typefaceInstalled());
    panel.setSize (130, 340);
    bool active = false;
    // The callback reads `active` on each paint, so changing the flag changes the next render.
    panel.activity = [&active] { return active; };

    // "GATE" in 13 px bold: the light sits 8 px after the title, about 35 px
    // wide (font metrics differ a little between framework versions).
    const auto light = panel.activityLightBounds();
    // The title starts at x 12, is about 35 px wide, and the light sits 8 px after it; the 3 px
    // tolerance allows for differences in font metrics.
    EXPECT_NEAR (light.getX(), 12.0f + 35.0f + 8.0f, 3.0f);
    EXPECT_EQ (light.getY(), 15.0f);
    EXPECT_EQ (light.getWidth(), 6.0f);

    // The light takes the accent only when the switch is on and the source reports activity. The
    // title follows the switch alone: accent when on, dim when off.
    const struct
    {
        bool on, active;
        juce::Colour light, title;
    } cases[] = { { true, true, Palette::gateAccent, Palette::gateAccent },
                  { true, false, Palette::outline, Palette::gateAccent },
                  { false, true, Palette::outline, Palette::textDim },
                  { false, false, Palette::outline, Palette::textDim } };
    for (const auto& c : cases)
    {
        setValue (processor, ParamID::gateOn, c.on ? 1.0f : 0.0f);
        active = c.active;
        const auto image = render (panel);
        EXPECT_TRUE (coloursNear (pixelAt (image, light.getCentre()), c.light)) << c.on << c.active;
        EXPECT_TRUE (coloursNear (pixelAt (image, { 60, 300 }), Palette::panel)) << "the body is filled";

        // Only exact matches are counted, so antialiased edge pixels drop out; more than 10 in the
        // 38 x 16 title box shows the title was drawn in that colour.
        int titlePixels = 0;
        for (int y = 10; y < 26; ++y)
            for (int x = 12; x < 50; ++x)
                titlePixels += image.getPixelAt (x, y) == c.title;
        EXPECT_GT (titlePixels, 10) << "title colour, on " << c.on;
    }

    // With no activity source, the light's spot shows the plain panel fill.
    panel.activity = nullptr;
    setValue (processor, ParamID::gateOn, 1.0f);
    EXPECT_TRUE (coloursNear (pixelAt (render (panel), light.getCentre()), Palette::panel)) << "no light without a source";
}
} // namespace
