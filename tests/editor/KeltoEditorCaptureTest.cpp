// The capture row as the user meets it: the caption that follows the capture
// slot, LOAD's chooser result, the previous and next buttons, and .nam files
// dropped on the window. The processor's real slot, loader thread and settings
// store run behind it, on small capture files written for each test.

#include "ComponentImages.h"
#include "KeltoEditorFixture.h"
#include "KeltoEditorInspector.h"
#include "MouseEvents.h"
#include "support/CaptureDocuments.h"
#include "support/CaptureLoading.h"
#include "support/SavedState.h"
#include "support/WavFixture.h"

#include "capture/CaptureData.h"
#include "editor/EditorSupport.h"
#include "editor/EditorTexts.h"
#include "editor/Palette.h"
#include "processor/parameters/ParameterIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using editortest::coloursNear;

namespace
{
constexpr float captureAmp = 4.0f;

// The window with the CAPTURE amp's row, and a folder of capture files.
class CaptureRowTest : public editortest::KeltoEditorTest
{
protected:
    CaptureSlot& slot() { return processor.getCaptureSlot(); }

    // A plain gain, as small a capture as the reader takes, with a little metadata.
    juce::File writeCapture (const juce::String& name, float gain = 0.5f)
    {
        auto document = sumira_test::linearCapture ({ gain });
        document["metadata"] = { { "gear_type", "amp" }, { "modeled_by", "Ana" } };
        const auto file = folder.file (name);
        EXPECT_TRUE (file.replaceWithText (document.dump()));
        return file;
    }

    // What the processor's timer does once the loader is done, then the window's tick.
    void finishLoading()
    {
        EXPECT_TRUE (sumira_test::finishLoading (slot()));
        tick();
    }

    testsupport::TempFolder folder;

    // Where the caption is painted at full size: the name, then the information line.
    const juce::Rectangle<int> nameArea { 244, 88, 312, 22 }, infoArea { 244, 110, 312, 18 };
};

// What the host hears of the amp parameter: its changes and the gestures around them.
class AmpGestureLog : private juce::AudioProcessorListener
{
public:
    explicit AmpGestureLog (KeltoProcessor& p) : processor (p), amp (p.apvts.getParameter (ParamID::amp)->getParameterIndex())
    {
        processor.addListener (this);
    }
    ~AmpGestureLog() override { processor.removeListener (this); }

    juce::StringArray events;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { note (index, "change"); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { note (index, "begin"); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { note (index, "end"); }

    void note (int index, const char* event)
    {
        if (index == amp)
            events.add (event);
    }

    KeltoProcessor& processor;
    const int amp;
};

//==============================================================================
TEST_F (CaptureRowTest, CaptionFollowsTheSlotFromEmptyThroughLoadingToLoadedAndFailed)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    const auto clean = writeCapture ("Clean.nam");
    const auto crunch = writeCapture ("Crunch.nam", 0.8f);
    const auto description = juce::String ("Amp  |  by Ana  |  48 kHz");

    const struct
    {
        const char* what;
        std::function<void()> act;
        juce::String name;
        float nameAlpha;
        juce::String info;
        juce::Colour infoColour;
    } steps[] = {
        { "no capture",
          [&] {
              set (ParamID::amp, captureAmp);
              tick();
          },
          "CAPTURE: load a .nam file", 0.6f, EditorText::captureHint, Palette::textDim },
        { "loading", [&] { editor->captureChosen (clean); }, "CAPTURE: load a .nam file", 0.6f, "Loading...",
          Palette::textDim },
        { "loaded", [&] { finishLoading(); }, "Clean", 1.0f, description, Palette::textDim },
        { "a failed load keeps the capture",
          [&] {
              editor->filesDropped ({ folder.file ("Gone.nam").getFullPathName() }, 0, 0);
              finishLoading();
          },
          "Clean", 1.0f, "File not found", Palette::alert },
        { "the next load clears the error",
          [&] {
              editor->captureChosen (crunch);
              finishLoading();
          },
          "Crunch", 1.0f, description, Palette::textDim },
    };
    for (const auto& s : steps)
    {
        s.act();
        const auto& caption = parts->captureCaption();
        EXPECT_EQ (caption.nameText(), s.name) << s.what;
        EXPECT_EQ (caption.nameAlpha(), s.nameAlpha) << s.what;
        EXPECT_EQ (caption.infoText(), s.info) << s.what;
        EXPECT_EQ (caption.infoColour(), s.infoColour) << s.what;

        // As drawn: the name in the capture's accent at its opacity, the line in its colour.
        const auto image = snapshot();
        const auto nameColour = Palette::panel.overlaidWith (withScaledAlpha (ampAccentColour (4), s.nameAlpha));
        EXPECT_GT (countNear (image, nameArea, nameColour), 50) << s.what;
        if (s.nameAlpha < 1.0f)
        {
            EXPECT_EQ (countNear (image, nameArea, ampAccentColour (4)), 0) << s.what << ": never at full opacity";
        }
        EXPECT_TRUE (coloursNear (brightest (image.getClippedImage (infoArea)), s.infoColour, 3)) << s.what;
    }
}

// The caption lives in the amp panel, which is repainted when a part of the
// caption changed and only then (the window polls 30 times a second).
TEST_F (CaptureRowTest, CaptionRepaintsTheAmpPanelOnlyWhenItChanges)
{
    // Notes the areas of the window asked to be repainted.
    struct RepaintedAreas : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { return areas.push_back (area), true; }
        void releaseResources() override {}
        std::vector<juce::Rectangle<int>> areas;
    };
    const auto clean = writeCapture ("Clean.nam");
    set (ParamID::amp, captureAmp);
    tick();
    editor->setVisible (true); // a hidden component asks for no repaints
    auto* repainted = new RepaintedAreas();
    editor->setCachedComponentImage (repainted); // the window owns it
    const juce::Rectangle<int> ampPanel { 16, 58, 906, 214 };
    const auto ampPanelRepaints = [&] {
        const auto n = std::count (repainted->areas.begin(), repainted->areas.end(), ampPanel);
        repainted->areas.clear();
        return (int) n;
    };

    tick (3);
    EXPECT_EQ (ampPanelRepaints(), 0) << "nothing changed";
    editor->captureChosen (clean);
    ampPanelRepaints();
    tick();
    EXPECT_EQ (ampPanelRepaints(), 0) << "still loading, as shown when LOAD's choice came";
    ASSERT_TRUE (sumira_test::finishLoading (slot()));
    tick();
    EXPECT_EQ (ampPanelRepaints(), 1) << "loaded";
    tick (3);
    EXPECT_EQ (ampPanelRepaints(), 0);
    slot().clearCapture();
    tick();
    EXPECT_EQ (ampPanelRepaints(), 1) << "cleared";

    editor->setCachedComponentImage (nullptr);
}

TEST_F (CaptureRowTest, PreviousAndNextStepThroughTheFolderAndWrap)
{
    // In natural order, ignoring case: "Amp 2", "Amp 10", "bass". The text file is no capture.
    const auto first = writeCapture ("Amp 2.nam");
    writeCapture ("Amp 10.nam");
    writeCapture ("bass.NAM");
    folder.file ("notes.txt").replaceWithText ("not a capture");

    set (ParamID::amp, captureAmp);
    tick();
    auto& previous = parts->capturePrevButton();
    auto& next = parts->captureNextButton();
    EXPECT_FALSE (previous.isEnabled()) << "no capture file to step from";
    EXPECT_FALSE (next.isEnabled());

    editor->captureChosen (first);
    finishLoading();
    EXPECT_TRUE (previous.isEnabled());
    EXPECT_TRUE (next.isEnabled());

    const struct
    {
        bool forward;
        const char* reached;
    } steps[] = { { true, "Amp 10" }, { true, "bass" }, { true, "Amp 2" }, { false, "bass" }, { false, "Amp 10" } };
    for (const auto& s : steps)
    {
        (s.forward ? next : previous).onClick();
        EXPECT_TRUE (slot().isLoading()) << s.reached;
        tick();
        EXPECT_EQ (parts->captureCaption().infoText(), "Loading...") << s.reached;
        finishLoading();
        EXPECT_EQ (parts->captureCaption().nameText(), s.reached);
    }

    // The file went away: the next step finds nothing to step from (the
    // window's timer never looks at the disk), and the capture plays on.
    ASSERT_TRUE (folder.file ("Amp 10.nam").deleteFile());
    next.onClick();
    finishLoading();
    tick();
    EXPECT_FALSE (previous.isEnabled());
    EXPECT_FALSE (next.isEnabled());
    EXPECT_EQ (parts->captureCaption().nameText(), "Amp 10");
    EXPECT_EQ (parts->captureCaption().infoText(), slot().description());
}

TEST_F (CaptureRowTest, DropsTakeTheFirstCaptureFileInAnyCaseAndSelectCaptureAtOnce)
{
    const struct
    {
        juce::StringArray files;
        bool taken;
    } drags[] = {
        { { "/music/Amp.nam" }, true },
        { { "/music/AMP.NAM" }, true },
        { { "/music/ir.wav", "/music/Amp.Nam" }, true },
        { { "/music/ir.wav" }, false },
        { { "/music/ir.wav", "/music/notes.txt" }, false },
        { { "/music/Amp.nam.wav" }, false },
        { { "/music/nam" }, false },
        { {}, false },
    };
    for (const auto& d : drags)
        EXPECT_EQ (editor->isInterestedInFileDrag (d.files), d.taken) << d.files.joinIntoString (", ");

    editor->fileDragEnter ({ "/music/Amp.nam" }, 10, 10);
    EXPECT_TRUE (parts->dragHover());
    editor->fileDragExit ({ "/music/Amp.nam" });
    EXPECT_FALSE (parts->dragHover());

    // Files that are no capture change nothing.
    set (ParamID::amp, 1.0f);
    AmpGestureLog gestures (processor);
    editor->filesDropped ({ "/music/ir.wav" }, 10, 10);
    EXPECT_EQ (value (ParamID::amp), 1.0f);
    EXPECT_FALSE (slot().isLoading());
    EXPECT_TRUE (gestures.events.isEmpty());

    // Of several, the first capture file in the order given, whatever its case.
    writeCapture ("C.nam");
    const auto b = writeCapture ("B.NAM");
    editor->fileDragEnter ({ b.getFullPathName() }, 10, 10);
    editor->filesDropped ({ folder.file ("notes.wav").getFullPathName(), b.getFullPathName(),
                           folder.file ("C.nam").getFullPathName() },
                         10, 10);
    EXPECT_FALSE (parts->dragHover());
    EXPECT_EQ (value (ParamID::amp), captureAmp) << "CAPTURE before the capture has loaded";
    EXPECT_EQ (gestures.events, juce::StringArray ({ "begin", "change", "end" })) << "in one gesture";
    EXPECT_TRUE (slot().isLoading());
    finishLoading();
    EXPECT_EQ (slot().displayName(), "B");
    EXPECT_EQ (parts->captureCaption().nameText(), "B");
}

TEST_F (CaptureRowTest, ChooserResultLoadsOnlyAnExistingFile)
{
    const auto capture = writeCapture ("Clean.nam");
    set (ParamID::amp, 2.0f);
    tick();
    AmpGestureLog gestures (processor);

    const struct
    {
        const char* what;
        juce::File chosen;
    } nothing[] = { { "cancelled", juce::File() }, { "a folder", folder.folder }, { "a file that is gone", folder.file ("Gone.nam") } };
    for (const auto& c : nothing)
    {
        editor->captureChosen (c.chosen);
        EXPECT_EQ (value (ParamID::amp), 2.0f) << c.what;
        EXPECT_FALSE (slot().isLoading()) << c.what;
        EXPECT_EQ (slot().errorText(), juce::String()) << c.what;
        EXPECT_TRUE (gestures.events.isEmpty()) << c.what;
    }

    editor->captureChosen (capture);
    EXPECT_EQ (value (ParamID::amp), captureAmp);
    EXPECT_EQ (gestures.events, juce::StringArray ({ "begin", "change", "end" }));
    finishLoading();
    EXPECT_EQ (slot().displayName(), "Clean");
    EXPECT_TRUE (parts->capturePrevButton().isVisible());
}

TEST_F (CaptureRowTest, DragVeilTintsTheWindowUnderTheBypassVeil)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    const auto accent = ampAccentColour (4);
    const auto tint = withScaledAlpha (accent, 0.08);
    EXPECT_EQ (tint.getAlpha(), 20);

    editor->fileDragEnter ({ "/music/Amp.nam" }, 550, 320);
    auto image = snapshot();
    EXPECT_TRUE (coloursNear (image.getPixelAt (700, 50), Palette::background.overlaidWith (tint), 2)) << "header";
    EXPECT_TRUE (coloursNear (image.getPixelAt (60, 600), Palette::panel.overlaidWith (tint), 1)) << "GATE body";
    // The outline, 3 px wide on the window less 4 px, with corners of radius 12.
    EXPECT_TRUE (coloursNear (image.getPixelAt (4, 320), accent, 2)) << "left edge";
    EXPECT_TRUE (coloursNear (image.getPixelAt (1095, 320), accent, 2)) << "right edge";
    EXPECT_TRUE (coloursNear (image.getPixelAt (550, 635), accent, 2)) << "bottom edge";
    EXPECT_TRUE (coloursNear (image.getPixelAt (0, 320), Palette::background)) << "outside the veil";
    EXPECT_TRUE (coloursNear (image.getPixelAt (5, 5), Palette::background, 2)) << "a rounded corner";
    // "Drop to load the capture" in the accent, centred in the window.
    const juce::Rectangle<int> caption { 400, 305, 300, 30 };
    EXPECT_GT (countNear (image, caption, accent), 100);
    EXPECT_EQ (countNear (image, { 16, 305, 300, 30 }, accent), 0) << "centred, not from the left";

    // Bypassed, the bypass veil is painted after it and dims it inside the main area.
    set (ParamID::bypass, 1.0f);
    tick();
    image = snapshot();
    EXPECT_EQ (countNear (image, caption, accent), 0);
    EXPECT_TRUE (coloursNear (image.getPixelAt (700, 50), Palette::background.overlaidWith (tint), 2))
        << "the header keeps the tint";

    set (ParamID::bypass, 0.0f);
    editor->fileDragExit ({ "/music/Amp.nam" });
    tick();
    image = snapshot();
    EXPECT_TRUE (coloursNear (image.getPixelAt (700, 50), Palette::background));
    EXPECT_TRUE (coloursNear (image.getPixelAt (4, 320), Palette::background));
    EXPECT_EQ (countNear (image, caption, accent), 0);
}

// The window reads the slot on the message thread while the loader thread
// builds captures and the host's thread restores projects: each query is a
// copy, so nothing is read half-written (ThreadSanitizer checks this run).
TEST_F (CaptureRowTest, FollowsTheSlotWhileTheLoaderAndTheHostWork)
{
    const auto clean = writeCapture ("Clean.nam");
    const auto wide = folder.file ("Wide.nam");
    ASSERT_TRUE (wide.replaceWithText (sumira_test::waveNetCapture ({ 1, 2, 4, 8 }, 8, 4, 7).dump()));

    editor->captureChosen (clean);
    finishLoading();
    const auto withCapture = testsupport::savedState (processor);
    slot().clearCapture();
    const auto withoutCapture = testsupport::savedState (processor);

    std::atomic<bool> hostDone { false };
    std::thread host ([&] {
        for (int i = 0; i < 60; ++i)
        {
            testsupport::restoreState (processor, i % 2 == 0 ? withCapture : withoutCapture);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        hostDone = true;
    });

    for (int i = 0; ! hostDone; ++i)
    {
        if (i % 8 == 0)
            editor->filesDropped ({ (i % 16 == 0 ? wide : clean).getFullPathName() }, 0, 0);
        if (i % 8 == 4)
            parts->captureNextButton().onClick();
        slot().pollLoader();
        tick();
        if (i % 16 == 0)
            snapshot();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    host.join();

    // Once all is done the caption is what the slot says.
    finishLoading();
    const auto& caption = parts->captureCaption();
    EXPECT_EQ (caption.displayName, slot().displayName());
    EXPECT_EQ (caption.description, slot().description());
    EXPECT_EQ (caption.errorText, slot().errorText());
    EXPECT_FALSE (caption.loading);
    EXPECT_EQ (caption.hasCurrentCapture, slot().currentInfo().has_value());
}
// A project opened after another shows its own capture's name and error,
// whatever the project before held: a capture that played, or a missing file.
TEST_F (CaptureRowTest, AProjectOpenedAfterAnotherShowsItsOwnCaptureAndNothingOfTheLast)
{
    set (ParamID::amp, captureAmp);
    const auto withCapture = [this] (std::initializer_list<std::pair<const char*, juce::String>> properties) {
        const auto saved = testsupport::savedState (processor);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        for (const auto* property : { "namPath", "namName", "namData", "namLoudness" })
            xml->removeAttribute (property);
        for (const auto& [property, value] : properties)
            xml->setAttribute (property, value);
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        return state;
    };
    const auto unknown = sumira_test::captureDocument ("Banana", nlohmann::json::object(), {}).dump();
    const auto unreadable = withCapture ({ { "namPath", "C:\\Captures\\Future.nam" },
                                           { "namName", "Future" },
                                           { "namData", olnam::encodeCaptureData (unknown) },
                                           { "namLoudness", "-17" } });
    const auto error = juce::String ("The saved capture couldn't be read: Couldn't read the capture: "
                                     "No config parser registered for architecture: Banana");

    const struct
    {
        const char* what;
        juce::MemoryBlock state;
        juce::String shown;
    } before[] = {
        { "a capture that plays", withCapture ({ { "namPath", writeCapture ("Clean.nam").getFullPathName() } }),
          "Clean" },
        { "a missing file",
          withCapture ({ { "namPath", folder.file ("Gone.nam").getFullPathName() }, { "namName", "Gone" } }), "Gone" },
    };
    for (const auto& b : before)
    {
        SCOPED_TRACE (b.what);
        testsupport::restoreState (processor, b.state);
        tick();
        ASSERT_EQ (parts->captureCaption().nameText(), b.shown);

        testsupport::restoreState (processor, unreadable);
        tick();
        const auto& caption = parts->captureCaption();
        EXPECT_EQ (caption.nameText(), "Future");
        EXPECT_EQ (caption.infoText(), error);
        EXPECT_EQ (caption.infoColour(), Palette::alert);
        EXPECT_FALSE (caption.hasCurrentCapture);
        EXPECT_EQ (caption.description, "");
    }
}

// Choosing CAPTURE in the selector shows the whole capture panel on the very
// next frame, with no tick between: its caption read from the slot, its row
// and its accents. A change from the host shows whole on the next tick, and
// until then the panel stays the previous amp's, never a mix of the two.
TEST_F (CaptureRowTest, TheFirstFrameAfterChoosingCaptureIsWhole)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    editor->captureChosen (writeCapture ("Clean.nam"));
    finishLoading();
    set (ParamID::amp, 1.0f);
    tick();
    const auto egret = snapshot();

    // From the host: nothing changes until the tick applies all of it.
    set (ParamID::amp, captureAmp);
    EXPECT_TRUE (sameImage (snapshot(), egret));
    tick();
    const auto captureFrame = snapshot();
    EXPECT_FALSE (sameImage (captureFrame, egret));

    // From the selector: at once.
    set (ParamID::amp, 1.0f);
    tick();
    auto& selector = parts->ampSelector();
    selector.mouseUp (editortest::mouseEventOn (selector, selector.rowBounds (4).getCentre()));
    EXPECT_EQ (parts->captureCaption().nameText(), "Clean");
    for (auto* control : parts->captureRow())
        EXPECT_TRUE (control->isVisible());
    EXPECT_EQ (parts->gainKnob().slider.findColour (juce::Slider::rotarySliderFillColourId), ampAccentColour (4));
    const auto first = snapshot();
    EXPECT_GT (countNear (first, nameArea, ampAccentColour (4)), 20) << "the capture's name, at full opacity";
    EXPECT_TRUE (sameImage (first, captureFrame)) << "the frame a tick would have drawn";
}

// A described capture's line is longer than its 312 px: it ends in an
// ellipsis, and pointing at it shows the whole text as its tooltip.
TEST_F (CaptureRowTest, ALongInformationLineEndsInAnEllipsisAndItsTooltipHasTheWholeText)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    auto document = sumira_test::linearCapture ({ 0.5f });
    document["metadata"] = { { "gear_type", "amp" }, { "gear_make", "Kelvinator" }, { "gear_model", "Hundred Deluxe" },
                             { "modeled_by", "Ana Fernandes-Whitcombe" }, { "input_level_dbu", 9.5 } };
    const auto file = folder.file ("Long.nam");
    ASSERT_TRUE (file.replaceWithText (document.dump()));
    set (ParamID::amp, captureAmp);
    tick();
    editor->captureChosen (file);
    finishLoading();
    const auto text = parts->captureCaption().infoText();
    ASSERT_TRUE (text.endsWith ("calibrated at 9.5 dBu")) << text;

    // Ink runs to the end of the line, and what ends it is three dots: ink
    // only low in the line over its last few pixels.
    const auto image = snapshot();
    const auto inked = [&] (int x, int y) { return image.getPixelAt (x, y).getBrightness() > 0.3f; };
    int lastInkX = -1, inkTop = infoArea.getBottom();
    for (int x = infoArea.getX(); x < infoArea.getRight() + 12; ++x)
        for (int y = infoArea.getY(); y < infoArea.getBottom(); ++y)
            if (inked (x, y))
            {
                lastInkX = std::max (lastInkX, x);
                inkTop = std::min (inkTop, y);
            }
    ASSERT_GE (lastInkX, infoArea.getRight() - 12) << "the line is filled";
    EXPECT_LT (lastInkX, infoArea.getRight()) << "and nothing is drawn past its end";
    int dotsTop = infoArea.getBottom();
    for (int x = lastInkX - 8; x <= lastInkX; ++x)
        for (int y = infoArea.getY(); y < infoArea.getBottom(); ++y)
            if (inked (x, y))
                dotsTop = std::min (dotsTop, y);
    EXPECT_GE (dotsTop, inkTop + 5) << "the line's end is dots at its foot, not letters";

    // The tooltip: the whole text on the line, nothing elsewhere.
    const auto tooltipAt = [&] (juce::Point<int> p) { return editor->tooltipAt (p); };
    EXPECT_EQ (tooltipAt (infoArea.getCentre()), text);
    EXPECT_EQ (tooltipAt (nameArea.getCentre()), "");
    EXPECT_EQ (tooltipAt ({ 300, 400 }), "");

    // A short line needs none.
    editor->captureChosen (writeCapture ("Short.nam"));
    finishLoading();
    EXPECT_EQ (tooltipAt (infoArea.getCentre()), "");
}
} // namespace
