/*
 * Exercises the editor window through the fixture: its fixed layout to the pixel, its children's
 * order, the captions, tooltips and colours of its controls, and what it paints, read back from
 * snapshots against palette colours. Each test changes parameters, processor state or the
 * fixture's clock, then ticks so the editor's timer callback takes the change up, and inspects
 * members through the inspector or pixels through a snapshot. Tests that read text positions or
 * colours assert first that the typeface is installed, and some expected positions come from this
 * machine's font metrics. The calibration tests share the settings store singleton and its file on
 * disk, so they set the store to known values before opening a window.
 */
#include "AmpVisualTestAccess.h"
#include "ComponentImages.h"
#include "KeltoEditorFixture.h"
#include "KeltoEditorInspector.h"
#include "MouseEvents.h"
#include "RepaintCounter.h"
#include "support/WavFixture.h"

#include "capture/SettingsStore.h"
#include "editor/EditorTexts.h"
#include "editor/KeltoEditor.h"
#include "editor/Palette.h"
#include "processor/presets/FactoryPresets.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using editortest::coloursNear;
using editortest::mouseEventOn;

namespace
{
using editortest::KeltoEditorTest;

//==============================================================================
TEST_F (KeltoEditorTest, OpensAtItsFixedSizeWithEveryPartInPlace)
{
    // The window is 1100 by 640 pixels and cannot be resized, so every bounds below is absolute.
    EXPECT_EQ (editor->getWidth(), 1100);
    EXPECT_EQ (editor->getHeight(), 640);
    EXPECT_FALSE (editor->isResizable());

    // Keyed by the names the inspector gives; each listed part must appear exactly once and be a
    // direct child of the editor.
    const std::map<juce::String, juce::Rectangle<int>> window {
        { "prevPresetButton", { 346, 14, 30, 30 } },    { "presetBox", { 381, 14, 310, 30 } },
        { "nextPresetButton", { 696, 14, 30, 30 } },    { "qualityBox", { 872, 14, 70, 30 } },
        { "tunerButton", { 958, 14, 84, 30 } },         { "bypassButton", { 1054, 14, 30, 30 } },
        { "tunerOverlay", { 16, 58, 906, 566 } },       { "ampSelector", { 28, 94, 190, 166 } },
        { "ampVisual", { 226, 64, 688, 202 } },
        { "capturePrevButton", { 568, 98, 28, 26 } },   { "captureNextButton", { 600, 98, 28, 26 } },
        { "loadCaptureButton", { 636, 98, 64, 26 } },   { "calibrateButton", { 708, 98, 92, 26 } },
        { "interfaceDbuSlider", { 806, 98, 104, 26 } }, { "gainKnob", { 234, 138, 96, 122 } },
        { "bassKnob", { 330, 138, 96, 122 } },          { "midKnob", { 426, 138, 96, 122 } },
        { "trebleKnob", { 522, 138, 96, 122 } },        { "presenceKnob", { 618, 138, 96, 122 } },
        { "depthKnob", { 714, 138, 96, 122 } },         { "masterKnob", { 810, 138, 96, 122 } },
        { "gatePanel", { 16, 284, 130, 340 } },         { "boostPanel", { 156, 284, 130, 340 } },
        { "cabinetPanel", { 296, 284, 280, 340 } },     { "delayPanel", { 586, 284, 196, 340 } },
        { "reverbPanel", { 792, 284, 130, 340 } },      { "inputKnob", { 944, 98, 96, 130 } },
        { "outputKnob", { 944, 240, 96, 130 } },
    };
    // The loop runs over the inspector's list: a part missing from the table fails the ASSERT and
    // stops the test, while a table entry with no part in the list goes unchecked.
    for (const auto& [name, part] : parts->windowParts())
    {
        ASSERT_EQ (window.count (name), 1u) << name;
        EXPECT_EQ (part->getBounds(), window.at (name)) << name;
        EXPECT_EQ (part->getParentComponent(), editor.get()) << name;
    }

    // Bounds within each panel. Gate knobs stack two 110 px rows from y 38 to 258; boost and
    // reverb stack three 98 px rows from 38 to 332, leaving 8 px to the panel's 340 px bottom. The
    // division box lies centred on the time knob's area: x 8 + (90 - 84) / 2 = 11 and centre y 68
    // + 66 = 121 + 13 = 134.
    const std::map<juce::String, juce::Rectangle<int>> inPanels {
        { "gateThreshKnob", { 8, 38, 114, 110 } },  { "gateReleaseKnob", { 8, 148, 114, 110 } },
        { "boostDriveKnob", { 8, 38, 114, 98 } },   { "boostToneKnob", { 8, 136, 114, 98 } },
        { "boostLevelKnob", { 8, 234, 114, 98 } },  { "reverbSizeKnob", { 8, 38, 114, 98 } },
        { "reverbToneKnob", { 8, 136, 114, 98 } },  { "reverbMixKnob", { 8, 234, 114, 98 } },
        { "cabBox", { 8, 38, 184, 26 } },           { "loadIRButton", { 198, 38, 74, 26 } },
        { "irLabel", { 10, 68, 262, 18 } },         { "cabDisplay", { 8, 90, 264, 136 } },
        { "micKnob", { 8, 232, 88, 100 } },         { "lowCutKnob", { 96, 232, 88, 100 } },
        { "highCutKnob", { 184, 232, 88, 100 } },   { "syncButton", { 8, 38, 56, 22 } },
        { "pingPongButton", { 70, 38, 84, 22 } },   { "delayTimeKnob", { 8, 68, 90, 132 } },
        { "delayFeedbackKnob", { 98, 68, 90, 132 } }, { "delayToneKnob", { 8, 200, 90, 132 } },
        { "delayMixKnob", { 98, 200, 90, 132 } },   { "divisionBox", { 11, 121, 84, 26 } },
    };
    for (const auto& [name, part] : parts->panelParts())
    {
        ASSERT_EQ (inPanels.count (name), 1u) << name;
        EXPECT_EQ (part->getBounds(), inPanels.at (name)) << name;
    }
    // Each ON switch is 36 by 20 px with 8 px to the panel's right edge: gate 130 - 8 - 36 = 86,
    // cabinet 280 - 44 = 236, delay 196 - 44 = 152.
    const std::map<juce::String, juce::Rectangle<int>> onButtons { { "GATE", { 86, 8, 36, 20 } },
                                                                    { "BOOST", { 86, 8, 36, 20 } },
                                                                    { "CABINET", { 236, 8, 36, 20 } },
                                                                    { "DELAY", { 152, 8, 36, 20 } },
                                                                    { "REVERB", { 86, 8, 36, 20 } } };
    const char* titles[] = { "GATE", "BOOST", "CABINET", "DELAY", "REVERB" };
    // The titles follow the inspector's panel order, so index i names panel i.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (parts->panels()[i]->getOnButton().getBounds(), onButtons.at (titles[i])) << titles[i];

    // The main area runs from x 16 to 922 and the right column starts at 934, a 12 px gap; the amp
    // panel ends at y 272 and the sections start at 284, another 12 px gap; both areas end at y
    // 624, leaving a 16 px margin.
    EXPECT_EQ (parts->leftArea(), juce::Rectangle<int> (16, 58, 906, 566));
    EXPECT_EQ (parts->ampPanelArea(), juce::Rectangle<int> (16, 58, 906, 214));
    EXPECT_EQ (parts->rightColumnArea(), juce::Rectangle<int> (934, 58, 150, 566));
    // The meters sit in the right column, 30 px wide from x 1044 to 1074.
    EXPECT_EQ (parts->meterArea(), juce::Rectangle<int> (1044, 104, 30, 508));

    // What shows before anything is chosen.
    for (auto* control : parts->captureRow())
        EXPECT_FALSE (control->isVisible()) << "the capture row shows only with CAPTURE";
    // The tuner overlay stays hidden until the tuner is opened.
    EXPECT_FALSE (parts->tunerOverlay().isVisible());
    EXPECT_FALSE (parts->divisionBox().isVisible()) << "the delay is not synced";
    // With sync off the time knob shows in the place where the division box would be.
    EXPECT_TRUE (parts->delayTimeKnob().isVisible());
}

TEST_F (KeltoEditorTest, ChildrenLieInTheirOrderWithTheTunerOnTop)
{
    const auto row = parts->captureRow();
    const auto knobs = parts->ampKnobs();
    const auto panels = parts->panels();
    // Child 0 is the backmost: the header controls first, then the amp visual, so the capture row,
    // selector and knobs all lie above it and take clicks there.
    std::vector<juce::Component*> expected { &parts->presetBox(),
                                             &parts->prevPresetButton(), &parts->nextPresetButton(),
                                             &parts->bypassButton(), &parts->tunerButton(),
                                             &parts->qualityBox(), &parts->ampVisual() };
    expected.insert (expected.end(), row.begin(), row.end());
    expected.push_back (&parts->ampSelector());
    expected.insert (expected.end(), knobs.begin(), knobs.end());
    expected.insert (expected.end(), panels.begin(), panels.end());
    expected.push_back (&parts->inputKnob());
    expected.push_back (&parts->outputKnob());
    // All controls come before the overlays, so captions and veils are painted over them.
    expected.push_back (&parts->overlays()); // the captions and veils over the controls
    expected.push_back (&parts->tunerOverlay());
    // The tooltip window keeps itself above everything.
    expected.push_back (&parts->tooltipWindow());

    // The count is asserted first, so a mismatch stops the test before getChildComponent is asked
    // for an index that isn't there.
    ASSERT_EQ ((size_t) editor->getNumChildComponents(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (editor->getChildComponent ((int) i), expected[i]) << "child " << i;
    // The tooltip window is a child from the start but stays hidden until a tip is shown.
    EXPECT_FALSE (parts->tooltipWindow().isVisible());

    // The amp knobs lie over the animation: cached, with see-through bodies.
    for (auto* knob : knobs)
    {
        // Each knob must keep a cached image of its own and carry a body alpha of 0.72 in its
        // slider's properties.
        EXPECT_NE (knob->getCachedComponentImage(), nullptr);
        EXPECT_EQ ((double) knob->slider.getProperties()["bodyAlpha"], 0.72);
    }

    // Each panel's own children, with the switch first.
    const auto childrenOf = [this] (juce::Component& c) {
        juce::StringArray names;
        for (auto* child : c.getChildren())
            if (auto* knob = dynamic_cast<Knob*> (child))
                names.add (knob->label.getText());
            else if (auto* button = dynamic_cast<juce::Button*> (child))
                names.add (button->getButtonText());
            else
                names.add (child == &parts->irLabel() ? "irLabel" : dynamic_cast<juce::ComboBox*> (child) ? "box" : "display");
        return names;
    };
    // The cabinet panel: ON, the cabinet box, LOAD IR, the IR label, the display, then its three
    // knobs.
    EXPECT_EQ (childrenOf (*panels[2]), (juce::StringArray { "ON", "box", "LOAD IR", "irLabel", "display", "MIC",
                                                             "LOW CUT", "HIGH CUT" }));
    // The delay panel lists the division box before the knobs whether or not it is visible.
    EXPECT_EQ (childrenOf (*panels[3]), (juce::StringArray { "ON", "SYNC", "PING-PONG", "box", "TIME", "FEEDBACK",
                                                             "TONE", "MIX" }));
    EXPECT_EQ (childrenOf (*panels[0]), (juce::StringArray { "ON", "THRESHOLD", "RELEASE" }));
}

TEST_F (KeltoEditorTest, EveryControlCarriesItsCaptionAndTooltip)
{
    const struct
    {
        juce::Component* control;
        const char* caption; // empty: not a text button
        const char* tooltip;
    } controls[] = {
        { &parts->prevPresetButton(), "", "Previous preset" },
        { &parts->nextPresetButton(), "", "Next preset" },
        { &parts->presetBox(), "", "Factory presets. They set everything except Input, Quality and Bypass." },
        { &parts->qualityBox(), "", "Oversampling. Higher is smoother on high gain settings and uses more CPU." },
        { &parts->tunerButton(), "TUNER", "Open the tuner. The output is muted while it's open." },
        { &parts->bypassButton(), "",
          "Bypass Sumira to hear your dry guitar (same as switching the device off in Ableton)" },
        { parts->captureRow()[0], "<", "Previous capture in the same folder" },
        { parts->captureRow()[1], ">", "Next capture in the same folder" },
        { parts->captureRow()[2], "LOAD", "Load a neural amp capture (.nam). You can also drop one anywhere on Sumira." },
        { parts->captureRow()[3], "CALIBRATE",
          "Play into captures at the level the real amp heard: uses the capture's recorded input level and your "
          "interface level (right). A setting for this computer, shared by every Corvantine plugin." },
        { parts->captureRow()[4], "",
          "Your interface's input level at 0 dBFS (its instrument input's maximum level, in its manual). "
          "Double-click for +12 dBu." },
        { &parts->loadIRButton(), "LOAD IR", "Load your own cabinet impulse response (.wav or .aif)" },
        { &parts->syncButton(), "SYNC", "Lock the delay time to the song tempo" },
        { &parts->pingPongButton(), "PING-PONG", "Bounce the repeats between left and right" },
        { &parts->panels()[1]->getOnButton(), "ON", "Switch boost on or off" },
        { &parts->panels()[2]->getOnButton(), "ON", "Switch cabinet on or off" },
        { &parts->gainKnob().slider, "",
          "Preamp gain. Past about 7.7 it adds a tight, boost-style push into the amp. Use the gate up there." },
        { &parts->ampKnobs()[1]->slider, "", "" },
        { &parts->ampKnobs()[4]->slider, "", "Upper treble from the power amp. Adds bite and air." },
        { &parts->ampKnobs()[5]->slider, "", "Low-end resonance from the power amp. Adds thump." },
        { &parts->masterKnob().slider, "", "Power amp volume. Higher settings add power amp saturation and sag." },
        { &parts->lowCutKnob().slider, "", "" },
        { &parts->inputKnob().slider, "", "" },
    };
    // Every control must be a settable tooltip client, and the ASSERT stops at the first that
    // isn't; an empty tooltip in the table means the control must carry none.
    for (const auto& c : controls)
    {
        auto* client = dynamic_cast<juce::SettableTooltipClient*> (c.control);
        ASSERT_NE (client, nullptr) << c.tooltip;
        EXPECT_EQ (client->getTooltip(), c.tooltip);
        // The caption is compared only for text buttons, so the entries of other controls are
        // never read.
        if (auto* button = dynamic_cast<juce::TextButton*> (c.control))
        {
            EXPECT_EQ (button->getButtonText(), c.caption);
        }
    }

    EXPECT_EQ (parts->presetBox().getTextWhenNothingSelected(), "Choose a preset");
    EXPECT_EQ (parts->tunerButton().findColour (juce::TextButton::buttonOnColourId), Palette::accent);
    EXPECT_EQ (parts->syncButton().findColour (juce::TextButton::buttonOnColourId), Palette::delayAccent);
    // Calibrate takes the accent of amp 4, the amp that shows the capture row, with text in the
    // background colour when on.
    EXPECT_EQ (parts->calibrateButton().findColour (juce::TextButton::buttonOnColourId), ampAccentColour (4));
    EXPECT_EQ (parts->calibrateButton().findColour (juce::TextButton::textColourOnId), Palette::background);
    // Each of these toggles its own state on click, so setToggleState and a click reach the same
    // listeners.
    for (auto* toggle : { &parts->bypassButton(), &parts->tunerButton(), &parts->syncButton(),
                          &parts->pingPongButton(), &parts->calibrateButton() })
        EXPECT_TRUE (toggle->getClickingTogglesState()) << toggle->getName();

    auto& dbu = parts->interfaceDbuSlider();
    EXPECT_EQ (dbu.getSliderStyle(), juce::Slider::LinearBar);
    EXPECT_EQ (dbu.getTextBoxPosition(), juce::Slider::TextBoxLeft);
    EXPECT_EQ (dbu.getMinimum(), -10.0);
    EXPECT_EQ (dbu.getMaximum(), 30.0);
    // An interval of 0 lets the slider hold any stored value rather than snapping it.
    EXPECT_EQ (dbu.getInterval(), 0.0) << "any stored level, shown to 0.1 dBu; drags step by 0.5 dBu";
    // Values are shown to one decimal place followed by dBu, negative values with their sign.
    EXPECT_EQ (dbu.getTextFromValue (12.0), "12.0 dBu");
    EXPECT_EQ (dbu.getTextFromValue (-9.5), "-9.5 dBu");
    // The track is the capture accent at alpha 77 of 255, about 30 %.
    EXPECT_EQ (dbu.findColour (juce::Slider::trackColourId), ampAccentColour (4).withAlpha ((juce::uint8) 77));
    // Built before the window's look was set, the value box still takes it: 12 px, no outline.
    juce::Label* valueBox = nullptr;
    // Keeps the last Label child found, the slider's value box.
    for (auto* child : dbu.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            valueBox = label;
    ASSERT_NE (valueBox, nullptr);
    EXPECT_EQ (valueBox->getFont().getHeight(), 12.0f);
    EXPECT_EQ (valueBox->findColour (juce::Label::outlineColourId), juce::Colour (0x00000000));

    // Formats each item as its id, a space and its text, so ids and order are checked together.
    const auto items = [] (juce::ComboBox& box) {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (juce::String (box.getItemId (i)) + " " + box.getItemText (i));
        return texts;
    };
    // Ids start at 1; the control test below shows the parameter's choice index is id minus 1, so
    // 2x is index 0.
    EXPECT_EQ (items (parts->qualityBox()), (juce::StringArray { "1 2x", "2 4x", "3 8x" }));
    EXPECT_EQ (items (parts->cabBox()), (juce::StringArray { "1 4x12 Modern", "2 4x12 Vintage", "3 2x12 Open Back",
                                                            "4 1x12 Combo", "5 Custom IR" }));
    // Eight divisions, the first being 1/2.
    EXPECT_EQ (parts->divisionBox().getNumItems(), 8);
    EXPECT_EQ (parts->divisionBox().getItemText (0), "1/2");
}

//==============================================================================
TEST_F (KeltoEditorTest, PaintsBackgroundPanelsAndEmptyMeters)
{
    const auto image = snapshot();
    // The 0 dB tick is textDim at alpha 153 of 255 (60 %) drawn over whatever lies beneath it.
    const auto panelOverDim = [] (juce::Colour under) { return under.overlaidWith (Palette::textDim.withAlpha ((juce::uint8) 153)); };
    const struct
    {
        const char* what;
        juce::Point<int> at;
        juce::Colour colour;
    } points[] = {
        { "left margin", { 8, 620 }, Palette::background },
        { "gap between the main area and the master column", { 928, 300 }, Palette::background },
        { "gap between the amp panel and the sections", { 500, 278 }, Palette::background },
        { "gap between GATE and BOOST", { 151, 400 }, Palette::background },
        { "bottom margin", { 500, 632 }, Palette::background },
        { "amp panel", { 500, 266 }, Palette::panel },
        { "master column", { 960, 600 }, Palette::panel },
        { "GATE body", { 60, 600 }, Palette::panel },
        { "input meter bar", { 1048, 300 }, Palette::outline },
        { "output meter bar", { 1069, 300 }, Palette::outline },
        { "between the meters", { 1060, 300 }, Palette::panel },
        { "0 dB tick left of the input bar", { 1043, 149 }, panelOverDim (Palette::panel) },
        { "0 dB tick across the input bar", { 1048, 149 }, panelOverDim (Palette::outline) },
        { "0 dB tick across the output bar", { 1069, 149 }, panelOverDim (Palette::outline) },
        { "under the 0 dB tick", { 1048, 150 }, Palette::outline },
        { "between the two ticks", { 1059, 149 }, Palette::panel },
    };
    // A tolerance of 1 per channel allows for blending rounding.
    for (const auto& p : points)
        EXPECT_TRUE (coloursNear (image.getPixelAt (p.at.x, p.at.y), p.colour, 1)) << p.what;
}

TEST_F (KeltoEditorTest, MetersTakeEachPeakOnceAndFall)
{
    // One tick takes each peak and resets it to zero, so a peak is never counted twice.
    processor.inputPeak.raise (1.0f);
    processor.outputPeak.raise (0.25f);
    tick();
    EXPECT_EQ (processor.inputPeak.peek(), 0.0f) << "taken and reset";
    EXPECT_EQ (processor.outputPeak.peek(), 0.0f);
    // A peak above the held level is taken as it is, with no smoothing on the way up.
    EXPECT_EQ (parts->inLevel(), 1.0f);
    EXPECT_EQ (parts->outLevel(), 0.25f);

    auto image = snapshot();
    // 0 dB fills the input bar up to the 0 dB tick, in alert; -12 dB fills 48/66 of the output bar.
    EXPECT_TRUE (coloursNear (image.getPixelAt (1048, 160), Palette::alert));
    EXPECT_TRUE (coloursNear (image.getPixelAt (1048, 590), Palette::alert));
    // At y 140, above the tick at y 149, the bar is still unfilled: a peak of 1.0 reaches exactly
    // the tick.
    EXPECT_TRUE (coloursNear (image.getPixelAt (1048, 140), Palette::outline));
    EXPECT_TRUE (coloursNear (image.getPixelAt (1069, 250), Palette::accent));
    EXPECT_TRUE (coloursNear (image.getPixelAt (1069, 230), Palette::outline));

    // With no new peak each tick multiplies the level by 0.85: 1.0 becomes 0.85 and 0.25 becomes
    // 0.2125; after two more ticks the input is 0.85 cubed, about 0.614.
    tick();
    EXPECT_FLOAT_EQ (parts->inLevel(), 0.85f);
    EXPECT_FLOAT_EQ (parts->outLevel(), 0.2125f);
    tick (2);
    EXPECT_FLOAT_EQ (parts->inLevel(), 0.85f * 0.85f * 0.85f);
    image = snapshot();
    EXPECT_TRUE (coloursNear (image.getPixelAt (1048, 200), Palette::accent)) << "below -0.1 dB: accent";

    // A higher peak shows at once.
    processor.outputPeak.raise (0.9f);
    tick();
    EXPECT_EQ (parts->outLevel(), 0.9f);

    // A peak that is not a number never sticks: the meter stays finite and keeps falling.
    for (const float peak : { std::numeric_limits<float>::infinity(), std::nanf ("") })
    {
        const float before = parts->inLevel();
        processor.inputPeak.raise (peak);
        tick();
        EXPECT_TRUE (std::isfinite (parts->inLevel())) << peak;
        EXPECT_FLOAT_EQ (parts->inLevel(), before * 0.85f) << peak;
    }
}

TEST_F (KeltoEditorTest, BypassVeilsTheMainAreaButNotTheHeader)
{
    // A synchronous notification lets the button's listener update the parameter before the next
    // line reads it.
    parts->bypassButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (value (ParamID::bypass), 1.0f);
    tick();
    auto image = snapshot();

    // The veil is the background at 60 % over the main area; the message box adds the background
    // at 92 % over the veil.
    const auto veil = withScaledAlpha (Palette::background, 0.6);
    const auto box = withScaledAlpha (Palette::background, 0.92);
    EXPECT_TRUE (coloursNear (image.getPixelAt (60, 600), Palette::panel.overlaidWith (veil), 1)) << "GATE body";
    EXPECT_TRUE (coloursNear (image.getPixelAt (960, 600), Palette::panel.overlaidWith (veil), 1)) << "master column";
    // A gap veiled in the background colour keeps the background colour.
    EXPECT_TRUE (coloursNear (image.getPixelAt (151, 400), Palette::background, 1)) << "a gap, veiled in its own colour";
    EXPECT_TRUE (coloursNear (image.getPixelAt (320, 131), Palette::panel.overlaidWith (veil).overlaidWith (box), 1))
        << "the message box";
    // y 50 lies above the main area's top at y 58, so the header is never veiled.
    EXPECT_TRUE (coloursNear (image.getPixelAt (700, 50), Palette::background)) << "header";
    EXPECT_TRUE (coloursNear (image.getPixelAt (960, 50), Palette::background)) << "header";
    // "BYPASSED" in text, centred in the box (299, 127, 340, 76).
    EXPECT_GT (countNear (image, { 360, 140, 220, 28 }, Palette::text), 20);
    EXPECT_EQ (countNear (image, { 299, 127, 60, 76 }, Palette::text), 0);

    // Switching bypass off and ticking removes the veil again.
    parts->bypassButton().setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (value (ParamID::bypass), 0.0f);
    tick();
    image = snapshot();
    EXPECT_TRUE (coloursNear (image.getPixelAt (60, 600), Palette::panel));
}

TEST_F (KeltoEditorTest, AmpNameAndTaglineFollowTheAmp)
{
    // Text positions depend on the installed typeface; without it the test stops here.
    ASSERT_TRUE (editortest::typefaceInstalled());
    const struct
    {
        int amp;
        int taglineX; // where the tagline's first letter starts, from this machine's font metrics
    } amps[] = { { 0, 393 }, { 3, 380 } };
    for (const auto& a : amps)
    {
        set (ParamID::amp, (float) a.amp);
        tick();
        const auto image = snapshot();

        // The name in the amp's accent, 28 px bold, from x 244.
        EXPECT_GT (countNear (image, { 244, 90, 140, 36 }, ampAccentColour (a.amp)), 50) << a.amp;

        // The tagline follows the name after 18 px.
        int firstInk = -1;
        // Scans right from x 304 for the first column with ink in rows 100 to 123 that has at
        // least ten bare panel columns before it; this skips the gaps between the name's letters
        // and lands on the tagline's first letter, expected at 393 for amp 0 and 380 for amp 3.
        for (int x = 244 + 60; x < 700 && firstInk < 0; ++x)
        {
            bool emptyBefore = true;
            for (int gap = 1; gap <= 10; ++gap)
                for (int y = 100; y < 124; ++y)
                    emptyBefore = emptyBefore && image.getPixelAt (x - gap, y) == Palette::panel;
            for (int y = 100; y < 124 && firstInk < 0; ++y)
                if (emptyBefore && image.getPixelAt (x, y) != Palette::panel)
                    firstInk = x;
        }
        EXPECT_NEAR (firstInk, a.taglineX, 3) << "tagline of amp " << a.amp;
        // The tagline strip's brightest pixel must be textDim within 3 per channel, so nothing in
        // it is drawn brighter.
        EXPECT_TRUE (coloursNear (brightest (image.getClippedImage ({ a.taglineX - 2, 100, 240, 24 })), Palette::textDim, 3))
            << a.amp;
    }
}

TEST_F (KeltoEditorTest, CaptureShowsItsCaptionDimmedWhileNoCapturePlays)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    // Amp 4 is the capture amp; with no capture loaded its name shows only at 60 % of its accent.
    set (ParamID::amp, 4.0f);
    tick();
    const auto image = snapshot();
    const auto dimmedName = Palette::panel.overlaidWith (withScaledAlpha (ampAccentColour (4), 0.6));
    EXPECT_GT (countNear (image, { 244, 88, 312, 22 }, dimmedName), 50) << "the name at 60 %";
    EXPECT_EQ (countNear (image, { 244, 88, 312, 22 }, ampAccentColour (4)), 0) << "never at full opacity";
    EXPECT_TRUE (coloursNear (brightest (image.getClippedImage ({ 244, 112, 312, 14 })), Palette::textDim, 3))
        << "the hint";
    // No pixel in amp 0's accent means no built-in amp's name is drawn.
    EXPECT_EQ (countNear (image, { 244, 88, 600, 40 }, ampAccentColour (0)), 0) << "no built-in name";
}

TEST_F (KeltoEditorTest, PresetDescriptionReplacesTheTaglineThenFades)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    // The clock is set before the preset is applied, so the message's timing counts from 50 s.
    seconds = 50.0;
    editor->applyPreset (1);
    ASSERT_EQ (parts->presetMessage(), factoryPresets()[1].description);
    ASSERT_EQ (value (ParamID::amp), 0.0f);

    const juce::Rectangle<int> strip { 380, 94, 520, 34 }; // after the name "PLOVER"
    // Each call moves the clock to 50 s plus the given delay, ticks, and copies the strip out of a
    // fresh snapshot.
    const auto stripAt = [&] (double after) {
        seconds = 50.0 + after;
        tick();
        return snapshot().getClippedImage (strip).createCopy();
    };
    // At 0 s only the message shows and at 30 s only the tagline, the two references the later
    // frames are compared with.
    const auto messageOnly = stripAt (0.0);
    const auto taglineOnly = stripAt (30.0);

    // The message holds fully until 5.4 s and is gone from 6 s, so the cross-fade runs 5.4 to 6.0
    // s and 5.7 s is its middle.
    EXPECT_TRUE (sameImage (stripAt (5.0), messageOnly)) << "the message shows fully for 5.4 s";
    EXPECT_TRUE (sameImage (stripAt (6.1), taglineOnly)) << "from 6 s only the tagline shows";
    EXPECT_FALSE (sameImage (messageOnly, taglineOnly));

    // Each in its colour: the message in text at 85 %, the tagline in textDim.
    EXPECT_TRUE (coloursNear (brightest (messageOnly), Palette::panel.overlaidWith (withScaledAlpha (Palette::text, 0.85)), 3));
    EXPECT_TRUE (coloursNear (brightest (taglineOnly), Palette::textDim, 3));

    // Half way through the fade each shows at half its strength.
    const auto halfWay = stripAt (5.7);
    EXPECT_FALSE (sameImage (halfWay, messageOnly));
    EXPECT_FALSE (sameImage (halfWay, taglineOnly));
    const double expectedInk = 0.5 * (ink (messageOnly) + ink (taglineOnly));
    // At the fade's middle the summed ink must lie within 10 % of the mean of the two ends.
    EXPECT_NEAR (ink (halfWay), expectedInk, 0.1 * expectedInk);
}

//==============================================================================
TEST_F (KeltoEditorTest, ControlsMoveTheirParameters)
{
    // Each action works a control the way its listener sees it, then reads the parameter in its
    // own units.
    const struct
    {
        const char* what;
        std::function<void()> act;
        const char* id;
        float expected;
    } actions[] = {
        { "gain knob", [&] { parts->gainKnob().slider.setValue (8.2, juce::sendNotificationSync); }, "gain", 8.2f },
        { "input knob", [&] { parts->inputKnob().slider.setValue (-6.0, juce::sendNotificationSync); }, "inGain", -6.0f },
        { "quality box", [&] { parts->qualityBox().setSelectedId (1, juce::sendNotificationSync); }, "quality", 0.0f },
        { "cabinet box", [&] { parts->cabBox().setSelectedId (4, juce::sendNotificationSync); }, "cab", 3.0f },
        { "division box", [&] { parts->divisionBox().setSelectedId (6, juce::sendNotificationSync); }, "delayDivision", 5.0f },
        { "SYNC", [&] { parts->syncButton().setToggleState (true, juce::sendNotificationSync); }, "delaySync", 1.0f },
        { "PING-PONG", [&] { parts->pingPongButton().setToggleState (true, juce::sendNotificationSync); }, "delayPing", 1.0f },
        { "BOOST ON", [&] { parts->boostPanel().getOnButton().setToggleState (true, juce::sendNotificationSync); }, "boostOn", 1.0f },
        { "GATE ON", [&] { parts->gatePanel().getOnButton().setToggleState (false, juce::sendNotificationSync); }, "gateOn", 0.0f },
        { "bypass", [&] { parts->bypassButton().setToggleState (true, juce::sendNotificationSync); }, "bypass", 1.0f },
        { "amp selector", [&] {
              // Releasing the mouse over the centre of row 2 selects amp 2.
              auto& selector = parts->ampSelector();
              selector.mouseUp (mouseEventOn (selector, selector.rowBounds (2).getCentre()));
          }, "amp", 2.0f },
        { "gain knob, double-click", [&] {
              // A double-click resets the gain to 6.0, undoing the 8.2 set by the first action;
              // the actions share one processor and run in order.
              parts->gainKnob().slider.mouseDoubleClick (mouseEventOn (parts->gainKnob().slider, {}, 2));
          }, "gain", 6.0f },
    };
    for (const auto& a : actions)
    {
        a.act();
        EXPECT_NEAR (value (a.id), a.expected, 1.0e-4f) << a.what;
    }

    // The dBu slider returns to +12 dBu on a double-click.
    auto& dbu = parts->interfaceDbuSlider();
    // Set without notification, so only the double-click can bring it back to 12.
    dbu.setValue (-4.0, juce::dontSendNotification);
    dbu.mouseDoubleClick (mouseEventOn (dbu, {}, 2));
    EXPECT_EQ (dbu.getValue(), 12.0);
}

TEST_F (KeltoEditorTest, PresetBoxListsEveryPresetUnderItsCategory)
{
    juce::StringArray lines;
    juce::Array<int> ids;
    // Flattens the preset box's root menu: separators become a dash, section headings a hash and
    // their text, and every other item its text and id.
    for (juce::PopupMenu::MenuItemIterator it (*parts->presetBox().getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        lines.add (item.isSeparator ? "-" : item.isSectionHeader ? "# " + item.text : item.text);
        if (! item.isSeparator && ! item.isSectionHeader)
            ids.add (item.itemID);
    }
    EXPECT_EQ (lines[0], "Default") << "the default stands alone on top";
    EXPECT_EQ (lines[1], "-");
    EXPECT_EQ (lines[2], "# PLOVER");
    EXPECT_EQ (lines[lines.size() - 3], "-");
    EXPECT_EQ (lines[lines.size() - 2], "# UTILITY");
    EXPECT_EQ (lines[lines.indexOf ("# CAPTURE") - 1], "-");

    // 29 presets with ids 1 to 29 in factory order, box item i showing preset i's name.
    ASSERT_EQ (ids.size(), 29);
    for (int i = 0; i < ids.size(); ++i)
    {
        EXPECT_EQ (ids[i], i + 1);
        EXPECT_EQ (parts->presetBox().getItemText (i), factoryPresets()[(size_t) i].name);
    }
    // 29 presets plus a separator and a heading for each of six categories gives 41 lines.
    EXPECT_EQ (lines.size(), 29 + 2 * 6) << "six categories, each with a separator and a heading";
}

TEST_F (KeltoEditorTest, ArrowsStepThroughThePresetsAndWrap)
{
    const struct
    {
        int current;
        bool next;
        int applied;
    } steps[] = { { 28, true, 0 }, { 0, false, 28 }, { -1, false, 28 }, { -1, true, 0 }, { 5, true, 6 }, { 5, false, 4 } };
    for (const auto& s : steps)
    {
        processor.currentPreset = s.current;
        // The tick lets the editor take up the preset index written directly to the processor
        // before the arrow acts on it.
        tick();
        auto& arrow = s.next ? parts->nextPresetButton() : parts->prevPresetButton();
        // Calls the button's onClick handler directly rather than simulating a press.
        arrow.onClick();
        EXPECT_EQ (processor.currentPreset.load(), s.applied) << s.current << (s.next ? " next" : " previous");
        // The box shows preset index plus 1 without waiting for a tick.
        EXPECT_EQ (parts->presetBox().getSelectedId(), s.applied + 1) << "the box follows at once";
        EXPECT_EQ (parts->presetMessage(), factoryPresets()[(size_t) s.applied].description);
    }
}

TEST_F (KeltoEditorTest, ChoosingAPresetAppliesItOnceAndTheBoxFollowsRestores)
{
    // Id 4 applies preset index 3.
    parts->presetBox().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (processor.currentPreset.load(), 3);
    const float gain = value (ParamID::gain);

    // Choosing the current preset again applies nothing: a knob moved since stays.
    set (ParamID::gain, gain + 1.0f);
    seconds += 10.0;
    // Clears the selection silently first, so selecting 4 again is a change that the box reports
    // to its listener.
    parts->presetBox().setSelectedId (1, juce::dontSendNotification);
    parts->presetBox().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (value (ParamID::gain), gain + 1.0f);

    // A state restored without a preset shows the prompt within one tick.
    processor.currentPreset = -1;
    juce::MemoryBlock withoutPreset;
    processor.getStateInformation (withoutPreset);
    editor->applyPreset (7);
    tick();
    EXPECT_EQ (parts->presetBox().getSelectedId(), 8);
    processor.setStateInformation (withoutPreset.getData(), (int) withoutPreset.getSize());
    tick();
    EXPECT_EQ (parts->presetBox().getSelectedId(), 0);
    EXPECT_TRUE (parts->presetBox().getText().isEmpty()) << "so the box shows \"Choose a preset\"";
}

TEST_F (KeltoEditorTest, TunerMutesShowsTheOverlayAndClosingTheWindowUnmutes)
{
    auto& tuner = parts->tunerButton();
    // Opening the tuner sets the processor's tuner flag and shows the overlay at once.
    tuner.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (processor.tunerOpen.load());
    EXPECT_TRUE (parts->tunerOverlay().isVisible());
    EXPECT_EQ (editor->getChildComponent (editor->getNumChildComponents() - 2), &parts->tunerOverlay())
        << "on top of everything but the tooltip window";

    // No overlay over the tuner, not even the bypass veil.
    set (ParamID::bypass, 1.0f);
    tick();
    const auto image = snapshot();
    EXPECT_TRUE (coloursNear (image.getPixelAt (60, 600), Palette::panel)) << "the tuner, not veiled";
    set (ParamID::bypass, 0.0f);

    tuner.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (processor.tunerOpen.load());
    EXPECT_FALSE (parts->tunerOverlay().isVisible());

    // Opening through the editor also sets the TUNER button, so button and processor agree.
    editor->setTunerOpen (true);
    EXPECT_TRUE (tuner.getToggleState());
    EXPECT_TRUE (processor.tunerOpen.load());
    // Destroying the editor must clear the tuner flag.
    editor.reset();
    EXPECT_FALSE (processor.tunerOpen.load()) << "a closed window never leaves the output muted";
}

// The open tuner covers the window beneath it: it draws every pixel of its
// area (the window's own corners included), and a tick repaints it alone, not
// what lies under it.
TEST_F (KeltoEditorTest, TheOpenTunerIsOpaqueAndATickRepaintsOnlyIt)
{
    editor->setTunerOpen (true);
    auto& tuner = parts->tunerOverlay();
    EXPECT_TRUE (tuner.isOpaque());
    const auto alone = tuner.createComponentSnapshot (tuner.getLocalBounds());
    const auto window = snapshot();
    // seeThrough counts pixels of the tuner alone that are not fully opaque; differing counts
    // pixels that differ from the window's composite at the same place.
    int differing = 0, seeThrough = 0;
    for (int y = 0; y < tuner.getHeight(); ++y)
        for (int x = 0; x < tuner.getWidth(); ++x)
        {
            seeThrough += alone.getPixelAt (x, y).isOpaque() ? 0 : 1;
            differing += alone.getPixelAt (x, y) == window.getPixelAt (tuner.getX() + x, tuner.getY() + y) ? 0 : 1;
        }
    EXPECT_EQ (seeThrough, 0);
    EXPECT_EQ (differing, 0) << "the corners show the window's background, as before it opened";

    // The window's children that lie under the tuner count the repaints asked
    // of them and of their own children (the amp knobs keep images of their own
    // and repaint only when the amp changes).
    std::vector<std::pair<juce::Component*, int>> counts;
    // Takes each child under the tuner that has no cached image of its own; the amp knobs have one
    // and are left out.
    for (auto* child : editor->getChildren())
        if (child != &tuner && child->getBounds().intersects (tuner.getBounds())
            && child->getCachedComponentImage() == nullptr)
            counts.emplace_back (child, 0);
    counts.emplace_back (&tuner, 0);
    for (auto& [component, count] : counts)
        component->setCachedComponentImage (new editortest::RepaintCounter (count));
    // Installing a counter asks for one repaint, so each count is reset to zero before the ticks.
    for (auto& [component, count] : counts)
        count = 0; // installing asked for one

    // Over three ticks the tuner must repaint three times and nothing beneath it at all.
    tick (3);
    for (auto& [component, count] : counts)
        EXPECT_EQ (count, component == &tuner ? 3 : 0) << typeid (*component).name();
    // The counters are removed before the test ends.
    for (auto& [component, count] : counts)
        component->setCachedComponentImage (nullptr);
}

TEST_F (KeltoEditorTest, SyncedDelayShowsTheDivisionInPlaceOfTheTime)
{
    // The sequence switches sync on, off and on again, so both directions of the change are
    // checked.
    for (const bool synced : { true, false, true })
    {
        set (ParamID::delaySync, synced ? 1.0f : 0.0f);
        tick();
        EXPECT_EQ (parts->divisionBox().isVisible(), synced);
        EXPECT_EQ (parts->delayTimeKnob().isVisible(), ! synced);
    }
}

// Cases run in order on one processor: the response is loaded once, at the first case that needs
// it, and stays loaded for the rest.
TEST_F (KeltoEditorTest, CabinetCaptionNamesTheResponseInUse)
{
    testsupport::TempFolder temp;
    const struct
    {
        bool loaded;
        int cab;
        const char* caption;
    } cases[] = { { false, 0, "Built-in cabinet" },
                  { false, 4, "No IR loaded, using 4x12 Modern" },
                  { true, 4, "IR: Small Room" },
                  { true, 1, "Loaded: Small Room" } };
    // Traced: cab 0 with nothing loaded reads Built-in cabinet; cab 4, the Custom IR choice,
    // without a response names 4x12 Modern in its place; cab 4 with one loaded names the file
    // without its extension; cab 1 with one loaded reads Loaded and the name.
    for (const auto& c : cases)
    {
        if (c.loaded && ! processor.hasUserIR())
            editor->userResponseChosen (temp.writeWav ("Small Room.wav", { { 1.0f, 0.5f, 0.25f, 0.125f } }, 48000.0));
        set (ParamID::cab, (float) c.cab);
        tick();
        EXPECT_EQ (parts->irLabel().getText(), c.caption);
    }
    // A successful load raises no alert.
    EXPECT_TRUE (alerts.isEmpty());
}

TEST_F (KeltoEditorTest, ChosenImpulseResponsesLoadOrAreReported)
{
    testsupport::TempFolder temp;
    const auto notAudio = temp.file ("notes.wav");
    ASSERT_TRUE (notAudio.replaceWithText ("not a wave file"));

    // The choices run in order on one editor and the alert count is cumulative: cancelling and a
    // missing file add none, an unreadable file adds one, a good response loads without adding
    // any, and an unreadable file after it adds one while keeping the loaded response.
    const struct
    {
        const char* what;
        juce::File file;
        bool loaded;
        int alerts;
    } choices[] = {
        { "cancelled", juce::File(), false, 0 },
        { "a file that is gone", temp.file ("gone.wav"), false, 0 },
        { "not an impulse response", notAudio, false, 1 },
        { "a response", temp.writeWav ("Hall.wav", { { 1.0f, 0.3f, 0.1f } }, 44100.0), true, 1 },
        { "not an impulse response, with one loaded", notAudio, true, 2 },
    };
    for (const auto& c : choices)
    {
        editor->userResponseChosen (c.file);
        EXPECT_EQ (processor.hasUserIR(), c.loaded) << c.what;
        EXPECT_EQ (alerts.size(), c.alerts) << c.what;
    }
    // The first alert, raised for the unreadable file.
    EXPECT_EQ (alerts[0], "Couldn't read that file as an impulse response.");
    EXPECT_EQ (processor.getUserIRName(), "Hall") << "a refused file keeps the response";
}

TEST_F (KeltoEditorTest, SectionSwitchedOffDimsItsControls)
{
    auto& delay = parts->delayPanel();
    // The delay starts switched off, so every child except its ON switch is dimmed to 0.4.
    ASSERT_EQ (value (ParamID::delayOn), 0.0f);
    for (auto* child : delay.getChildren())
        EXPECT_EQ (child->getAlpha(), child == &delay.getOnButton() ? 1.0f : 0.4f);

    set (ParamID::delayOn, 1.0f);
    tick();
    for (auto* child : delay.getChildren())
        EXPECT_EQ (child->getAlpha(), 1.0f);

    set (ParamID::delayOn, 0.0f);
    tick();
    for (auto* child : delay.getChildren())
        EXPECT_EQ (child->getAlpha(), child == &delay.getOnButton() ? 1.0f : 0.4f);
    // The division box is hidden while sync is off but is dimmed all the same, so it shows dimmed
    // if it appears.
    EXPECT_EQ (parts->divisionBox().getAlpha(), 0.4f) << "hidden controls too";
}

TEST_F (KeltoEditorTest, GateLightFollowsTheGate)
{
    auto& gate = parts->gatePanel();
    // 8 px after the title "GATE" (about 35 px wide at 13 px bold), 15 px down.
    const auto light = gate.activityLightBounds().translated ((float) gate.getX(), (float) gate.getY());
    EXPECT_NEAR (light.getX(), 16.0f + 12.0f + 35.0f + 8.0f, 3.0f);
    const struct
    {
        bool on, open;
        juce::Colour colour;
    } cases[] = { { true, true, Palette::gateAccent },
                  { true, false, Palette::outline },
                  { false, true, Palette::outline },
                  { true, true, Palette::gateAccent } };
    for (const auto& c : cases)
    {
        set (ParamID::gateOn, c.on ? 1.0f : 0.0f);
        // The gate's open state is written straight to the processor; the light reads it on the
        // next tick.
        processor.gateOpen = c.open;
        tick();
        const auto centre = light.getCentre();
        EXPECT_TRUE (coloursNear (snapshot().getPixelAt ((int) centre.x, (int) centre.y), c.colour))
            << "on " << c.on << ", open " << c.open;
    }
}

// The value boxes show their slider's tooltip as it is now; Gain and Master
// change theirs with the amp.
TEST_F (KeltoEditorTest, ValueBoxesShowTheirSlidersTooltipForEveryAmp)
{
    // Returns the slider's first Label child, its value box, or null if it has none.
    const auto valueBoxOf = [] (juce::Slider& slider) -> juce::Label* {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    };
    // The sequence revisits amps 4 and 1, so tooltips are checked after changes in both
    // directions.
    for (const int amp : { 4, 0, 1, 2, 3, 4, 1 })
    {
        set (ParamID::amp, (float) amp);
        tick();
        for (auto* knob : parts->ampKnobs())
        {
            auto* box = valueBoxOf (knob->slider);
            ASSERT_NE (box, nullptr);
            EXPECT_EQ (box->getTooltip(), knob->slider.getTooltip()) << amp << " " << knob->label.getText();
        }
        EXPECT_EQ (valueBoxOf (parts->gainKnob().slider)->getTooltip(), EditorText::gainTooltip (amp));
        EXPECT_EQ (valueBoxOf (parts->masterKnob().slider)->getTooltip(), EditorText::masterTooltip (amp));
    }
    EXPECT_EQ (valueBoxOf (parts->interfaceDbuSlider())->getTooltip(), parts->interfaceDbuSlider().getTooltip());
}

// A tooltip shows above everything the window paints over its controls: the
// capture caption and the bypass veil leave its pixels as the tooltip drew them.
TEST_F (KeltoEditorTest, TooltipsShowAboveTheCaptionAndTheVeils)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    set (ParamID::amp, 4.0f); // the capture hint on its line at (244, 110)
    tick();
    auto& tip = parts->tooltipWindow();
    for (const bool bypassed : { false, true })
    {
        set (ParamID::bypass, bypassed ? 1.0f : 0.0f);
        tick();
        // displayTip takes a screen position, so the window point (250, 100) is converted first.
        tip.displayTip (editor->localPointToGlobal (juce::Point<int> (250, 100)),
                        "A tooltip over the capture hint and the veils");
        ASSERT_TRUE (tip.isVisible());
        const auto bounds = tip.getBoundsInParent();
        // The tip must overlap the capture hint's line, so the comparison below covers the
        // caption.
        ASSERT_TRUE (bounds.intersects (juce::Rectangle<int> (244, 110, 312, 18))) << bounds.toString();

        const auto window = snapshot();
        const auto alone = tip.createComponentSnapshot (tip.getLocalBounds());
        // Inside its rounded corners the tooltip covers what lies beneath.
        int differing = 0;
        // A 3 px inset leaves out the rounded corners, where the window shows through.
        for (int y = 3; y < bounds.getHeight() - 3; ++y)
            for (int x = 3; x < bounds.getWidth() - 3; ++x)
                differing += coloursNear (window.getPixelAt (bounds.getX() + x, bounds.getY() + y),
                                          alone.getPixelAt (x, y), 1) ? 0 : 1;
        EXPECT_EQ (differing, 0) << (bypassed ? "bypassed" : "playing");
        tip.hideTip();
    }
}

TEST_F (KeltoEditorTest, AmpChangeSwapsAccentsTooltipsAndCaptureRowInOneTick)
{
    const struct
    {
        int amp;
        bool captureRow;
    } amps[] = { { 4, true }, { 1, false }, { 4, true }, { 0, false } };
    for (const auto& a : amps)
    {
        set (ParamID::amp, (float) a.amp);
        tick();
        for (auto* knob : parts->ampKnobs())
            EXPECT_EQ (knob->slider.findColour (juce::Slider::rotarySliderFillColourId), ampAccentColour (a.amp))
                << a.amp;
        for (auto* control : parts->captureRow())
            EXPECT_EQ (control->isVisible(), a.captureRow) << a.amp;
        EXPECT_EQ (parts->gainKnob().slider.getTooltip(), EditorText::gainTooltip (a.amp)) << a.amp;
        EXPECT_EQ (parts->masterKnob().slider.getTooltip(), EditorText::masterTooltip (a.amp)) << a.amp;
        EXPECT_EQ (AmpVisualTestAccess::style (parts->ampVisual()), a.amp) << "the animation takes the amp's style";
        // Right after a change the transition is at 0, the start of the cross-fade to the new
        // style.
        EXPECT_EQ (AmpVisualTestAccess::transition (parts->ampVisual()), 0.0f) << "and cross-fades to it";
    }
    EXPECT_EQ (EditorText::gainTooltip (4),
               "Drive into the capture: 0 dB at 5, up to +24 dB at 10. Turn it up to push the captured amp harder.");
    EXPECT_EQ (EditorText::masterTooltip (4), "The capture's level, +/- 12 dB");
}
//==============================================================================
// The animation behind the amp knobs.
TEST_F (KeltoEditorTest, AmpVisualDrawsUnderTheKnobsWithItsZeroLineAtTheDials)
{
    auto& visual = parts->ampVisual();
    EXPECT_EQ (visual.backColour, Palette::panel) << "its edges fade into the amp panel";

    // Before any sound the visual draws a flat band on its zero line. Whatever
    // it adds to the window lies on the row of the knobs' dial centres (y 198):
    // its faded edges leave the panel as it was (within the renderer's
    // rounding where two fades overlap).
    const int dialRow = parts->gainKnob().getY() + 14 + (parts->gainKnob().getHeight() - 30) / 2;
    ASSERT_EQ (dialRow, 198);
    const auto withVisual = snapshot();
    // A snapshot with the visual hidden is the reference for what it adds.
    visual.setVisible (false);
    const auto without = snapshot();
    visual.setVisible (true);

    int changed = 0, outsideTheBand = 0;
    double rowSum = 0.0;
    for (int y = 0; y < withVisual.getHeight(); ++y)
        for (int x = 0; x < withVisual.getWidth(); ++x)
            if (! coloursNear (withVisual.getPixelAt (x, y), without.getPixelAt (x, y), 2))
            {
                ++changed;
                rowSum += y;
                // A changed pixel counts as outside if it lies more than 8 px from the dial row or
                // outside the visual's bounds.
                outsideTheBand += std::abs (y - dialRow) > 8 || ! visual.getBounds().contains (x, y) ? 1 : 0;
            }
    EXPECT_GT (changed, 500) << "the band shows between and through the knobs";
    EXPECT_EQ (outsideTheBand, 0);
    // The mean row of the changed pixels must lie within 1.5 px of row 198.
    EXPECT_NEAR (rowSum / std::max (changed, 1), dialRow, 1.5);

    // It takes no clicks: the knobs and the capture row above it get theirs,
    // and its bare area is the window's.
    editor->setVisible (true); // as in a host's window: only visible components take clicks
    for (auto* knob : parts->ampKnobs())
    {
        // The hit may be the knob or any of its children, such as its slider.
        auto* hit = editor->getComponentAt (knob->getBounds().getCentre());
        EXPECT_TRUE (hit == knob || knob->isParentOf (hit)) << knob->label.getText();
    }
    // (600, 80) lies inside the visual's bounds but above the knobs and the capture row, so a hit
    // on the editor itself means the visual takes no clicks.
    EXPECT_EQ (editor->getComponentAt (juce::Point<int> (600, 80)), editor.get());
    set (ParamID::amp, 4.0f);
    tick();
    // With amp 4 the capture row shows, and its LOAD button takes the click over the visual.
    EXPECT_EQ (editor->getComponentAt (parts->captureRow()[2]->getBounds().getCentre()), parts->captureRow()[2]);
}

// A window opens in the saved amp's style, with no cross-fade from another.
TEST_F (KeltoEditorTest, AmpVisualShowsTheSavedAmpFromTheFirstPaint)
{
    // The amp is set before the window reopens; a transition of 1.0 means the new window starts
    // with no cross-fade.
    for (const int amp : { 3, 2, 4, 0 })
    {
        set (ParamID::amp, (float) amp);
        openWindow();
        EXPECT_EQ (AmpVisualTestAccess::style (parts->ampVisual()), amp);
        EXPECT_EQ (AmpVisualTestAccess::transition (parts->ampVisual()), 1.0f) << amp;
    }
}

TEST_F (KeltoEditorTest, TunerRestsTheAnimationAndClosingBringsItBack)
{
    // A window a host shows, with the visual stepped by hand at 60 Hz.
    editor->setVisible (true);
    auto& visual = parts->ampVisual();
    visual.setStepsOffScreen (true);
    double t = 100.0;
    // Advances the time by one 60 Hz frame, passes it to the visual and reports whether the
    // visual's own clock moved.
    const auto refreshSteps = [&] {
        const double before = AmpVisualTestAccess::clock (visual);
        visual.onVBlank (t += 1.0 / 60.0);
        return AmpVisualTestAccess::clock (visual) > before;
    };
    visual.onVBlank (t); // the first refresh only notes its time

    const struct
    {
        bool tunerOpen;
        bool steps;
    } cases[] = { { false, true }, { true, false }, { false, true }, { true, false } };
    for (const auto& c : cases)
    {
        editor->setTunerOpen (c.tunerOpen);
        EXPECT_EQ (visual.isVisible(), ! c.tunerOpen);
        // Each case is checked over two refreshes, so a single step left over from before the
        // change cannot pass it.
        EXPECT_EQ (refreshSteps(), c.steps) << "tuner open " << c.tunerOpen;
        EXPECT_EQ (refreshSteps(), c.steps) << "tuner open " << c.tunerOpen;
    }

    // The TUNER button does the same.
    parts->tunerButton().setToggleState (false, juce::sendNotificationSync);
    EXPECT_TRUE (visual.isVisible());
    parts->tunerButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_FALSE (visual.isVisible());
}

//==============================================================================
// Input calibration is a setting of this computer, shared by every instance
// through the settings store.
class CalibrationTest : public KeltoEditorTest
{
protected:
    // The fixture has already opened a window; this one replaces it after the store is set to
    // known values.
    CalibrationTest()
    {
        settings.setCalibrateInput (false);
        settings.setInterfaceDbu (12.0);
        openWindow(); // reads the store as it is now
    }

    // The capture row shows only with amp 4, so the row's controls are kept in step only then.
    void showCaptureRow (bool calibrating)
    {
        settings.setCalibrateInput (calibrating);
        set (ParamID::amp, 4.0f);
        tick();
    }

    // The singleton is shared by every instance; its file on disk is deleted and checked by the
    // tests below.
    SettingsStore& settings = SettingsStore::instance();
    const juce::File settingsFile = SettingsStore::defaultFile();
};

TEST_F (CalibrationTest, CalibrateAndInterfaceLevelFollowTheStore)
{
    auto& calibrate = parts->calibrateButton();
    auto& dbu = parts->interfaceDbuSlider();
    EXPECT_FALSE (calibrate.getToggleState());
    EXPECT_EQ (dbu.getValue(), 12.0);

    showCaptureRow (false);
    // With calibration off the level slider is disabled and dimmed to 0.4.
    EXPECT_FALSE (dbu.isEnabled()) << "no level to give while calibration is off";
    EXPECT_EQ (dbu.getAlpha(), 0.4f);

    calibrate.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (settings.calibrateInput());
    EXPECT_TRUE (publishedCalibration::calibrateInput.load());
    tick();
    EXPECT_TRUE (dbu.isEnabled());
    EXPECT_EQ (dbu.getAlpha(), 1.0f);

    // A typed level is stored at once, within its range.
    settingsFile.deleteFile();
    dbu.setValue (18.5, juce::sendNotificationSync);
    EXPECT_EQ (settings.interfaceDbu(), 18.5);
    EXPECT_FLOAT_EQ (publishedCalibration::interfaceDbu.load(), 18.5f);
    EXPECT_TRUE (settingsFile.existsAsFile());

    // Another instance's window changes the settings: this one follows on its next tick.
    settings.setCalibrateInput (false);
    settings.setInterfaceDbu (24.0);
    tick();
    EXPECT_FALSE (calibrate.getToggleState());
    EXPECT_EQ (dbu.getValue(), 24.0);
    EXPECT_FALSE (dbu.isEnabled());

    // Only the CAPTURE amp shows the row, and only then is it kept in step.
    set (ParamID::amp, 1.0f);
    tick();
    settings.setInterfaceDbu (-3.0);
    tick();
    EXPECT_EQ (dbu.getValue(), 24.0);
    set (ParamID::amp, 4.0f);
    tick();
    EXPECT_EQ (dbu.getValue(), -3.0);
}

TEST_F (CalibrationTest, InterfaceLevelIsWrittenOncePerGesture)
{
    showCaptureRow (true);
    auto& dbu = parts->interfaceDbuSlider();
    ASSERT_TRUE (dbu.isEnabled());
    const double start = dbu.getValue();

    // A drag: every value reaches the audio thread at once, the file only at the end.
    settingsFile.deleteFile();
    // The press point is in the slider's own coordinates; the drags move right from it.
    const juce::Point<float> pressed { 20.0f, 13.0f };
    dbu.mouseDown (mouseEventOn (dbu, pressed));
    for (const float x : { 40.0f, 70.0f, 100.0f })
    {
        dbu.mouseDrag (mouseEventOn (dbu, { x, 13.0f }, 1, pressed));
        EXPECT_FLOAT_EQ (publishedCalibration::interfaceDbu.load(), (float) dbu.getValue()) << x;
        tick(); // the window does not pull the slider back to the stored level meanwhile
        EXPECT_FLOAT_EQ (publishedCalibration::interfaceDbu.load(), (float) dbu.getValue()) << x;
        EXPECT_FALSE (settingsFile.exists()) << "nothing written while dragging, at x " << x;
    }
    const double dragged = dbu.getValue();
    EXPECT_NE (dragged, start);
    // Releasing the mouse ends the gesture, and only then is the file written.
    dbu.mouseUp (mouseEventOn (dbu, { 100.0f, 13.0f }, 1, pressed));
    ASSERT_TRUE (settingsFile.existsAsFile()) << "written when the drag ends";
    EXPECT_EQ (settings.interfaceDbu(), dragged);

    // What the file holds is what a fresh reader of it sees.
    SettingsStore reader (settingsFile);
    EXPECT_EQ (reader.interfaceDbu(), dragged);

    // A double-click returns to +12 dBu and writes once.
    settingsFile.deleteFile();
    dbu.mouseDoubleClick (mouseEventOn (dbu, {}, 2));
    EXPECT_EQ (dbu.getValue(), 12.0);
    EXPECT_TRUE (settingsFile.existsAsFile());
    EXPECT_EQ (SettingsStore (settingsFile).interfaceDbu(), 12.0);
}
} // namespace
