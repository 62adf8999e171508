// The window on a real X display, used through the framework's own mouse and
// key dispatch: the window's peer gets each event as it gets the X server's,
// and finds the component under the pointer, counts clicks and hands out
// focus itself. scripts/test.sh runs these under a virtual display.

#include "KeltoEditorFixture.h"
#include "KeltoEditorInspector.h"

#include "support/CaptureDocuments.h"
#include "support/CaptureLoading.h"
#include "support/WavFixture.h"

#include "capture/SettingsStore.h"
#include "editor/EditorSupport.h"
#include "processor/parameters/ParameterIds.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace
{
bool displayAvailable()
{
    return std::getenv ("DISPLAY") != nullptr && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Runs the message loop until the condition holds; false if it never does
// within a bound far above what a loaded machine under sanitizers needs.
template <typename Condition>
bool pumpUntil (Condition&& condition)
{
    for (int waited = 0; waited < 20000; waited += 20)
    {
        if (condition())
            return true;
        pump (20);
    }
    return condition();
}

// Counts the writes of one file: the settings store replaces it by renaming a
// new file over it, and a write in place closes it; either is one write.
class FileWrites
{
public:
    explicit FileWrites (const juce::File& file) : name (file.getFileName())
    {
        file.getParentDirectory().createDirectory();
        descriptor = inotify_init1 (IN_NONBLOCK);
        if (descriptor >= 0)
            inotify_add_watch (descriptor, file.getParentDirectory().getFullPathName().toRawUTF8(),
                               IN_CLOSE_WRITE | IN_MOVED_TO);
    }

    ~FileWrites()
    {
        if (descriptor >= 0)
            close (descriptor);
    }

    bool watching() const { return descriptor >= 0; }

    // The writes seen since the last call.
    int take()
    {
        int writes = 0;
        alignas (inotify_event) char buffer[4096];
        for (;;)
        {
            const auto length = read (descriptor, buffer, sizeof (buffer));
            if (length <= 0)
                return writes;
            for (ssize_t at = 0; at < length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                if (event->len > 0 && name == juce::String (juce::CharPointer_ASCII (event->name)))
                    ++writes;
                at += (ssize_t) (sizeof (inotify_event) + event->len);
            }
        }
    }

private:
    juce::String name;
    int descriptor = -1;
};

// The host's window around the editor, on the desktop.
struct HostWindow : juce::DocumentWindow
{
    explicit HostWindow (juce::Component& content)
        : juce::DocumentWindow ("Sumira", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&content, true);
        setVisible (true);
    }
    void closeButtonPressed() override {}
};

// The capture row shown with calibration on, in a window on the desktop.
class EditorWindowTest : public editortest::KeltoEditorTest
{
protected:
    void SetUp() override
    {
        if (! displayAvailable())
        {
            if (std::getenv ("SUMIRA_REQUIRE_DISPLAY") != nullptr)
                FAIL() << "no X display, although scripts/with-display.sh should have started one";
            GTEST_SKIP() << "no X display: run under scripts/with-display.sh, or set DISPLAY";
        }
        settings.setCalibrateInput (true);
        settings.setInterfaceDbu (-4.0);
        set (ParamID::amp, 4.0f);
        tick();
        window = std::make_unique<HostWindow> (*editor);
        ASSERT_TRUE (pumpUntil ([this] { return editor->isShowing(); }));
        ASSERT_TRUE (parts->interfaceDbuSlider().isShowing());
    }

    void TearDown() override
    {
        window.reset();
        settings.setCalibrateInput (false);
        settings.setInterfaceDbu (SettingsStore::defaultInterfaceDbu);
    }

    // A pointer event at a point of a component, through the window's peer.
    void pointer (juce::Component& component, juce::Point<float> at, bool buttonDown)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        eventTime += 40;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                peer->getComponent().getLocalPoint (&component, at),
                                buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)
                                           : juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                eventTime);
    }

    void click (juce::Component& component, juce::Point<float> at)
    {
        pointer (component, at, false); // moves there first
        pointer (component, at, true);
        pointer (component, at, false);
    }

    void doubleClick (juce::Component& component, juce::Point<float> at)
    {
        click (component, at);
        click (component, at);
    }

    // One notch of the wheel as the X server reports it (up for a positive count).
    void wheel (juce::Component& component, juce::Point<float> at, int notches)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        for (int i = 0; i < std::abs (notches); ++i)
        {
            eventTime += 40;
            juce::MouseWheelDetails notch {};
            notch.deltaY = (notches > 0 ? 50.0f : -50.0f) / 256.0f;
            peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                    peer->getComponent().getLocalPoint (&component, at), eventTime, notch);
        }
    }

    // The pointer rests over a point: the X server's pointer moves there too,
    // since the tooltip window follows it.
    void hover (juce::Component& component, juce::Point<float> at)
    {
        juce::Desktop::setMousePosition (component.localPointToGlobal (at).roundToInt());
        pointer (component, at, false);
    }

    void type (const juce::String& text)
    {
        auto* peer = editor->getPeer();
        for (const auto c : text)
            peer->handleKeyPress (juce::KeyPress (c, {}, c));
    }

    void press (int keyCode) { editor->getPeer()->handleKeyPress (juce::KeyPress (keyCode)); }

    // The window has the keyboard (and the X server calls it the active one).
    void focusWindow()
    {
        window->toFront (true);
        ASSERT_TRUE (pumpUntil ([this] { return editor->getPeer()->isFocused(); }));
    }

    static juce::Label& valueBoxOf (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return *label;
        throw std::runtime_error ("the slider has no value box");
    }

    juce::Label& valueBox() { return valueBoxOf (parts->interfaceDbuSlider()); }

    Knob& knob (const char* memberName)
    {
        auto named = parts->windowParts();
        const auto inPanels = parts->panelParts();
        named.insert (named.end(), inPanels.begin(), inPanels.end());
        for (const auto& [name, component] : named)
            if (juce::String (name) == memberName)
                if (auto* found = dynamic_cast<Knob*> (component))
                    return *found;
        throw std::runtime_error (std::string ("no knob ") + memberName);
    }

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.apvts.getParameter (id); }

    // Whether the window's tooltip is up and shows exactly this text: its size is
    // the text's and its pixels are the look's drawing of the text.
    bool tooltipShows (const juce::String& text)
    {
        auto& tip = parts->tooltipWindow();
        if (! tip.isVisible())
            return false;
        auto& look = tip.getLookAndFeel();
        const auto size = look.getTooltipBounds (text, {}, { 0, 0, 4000, 4000 });
        if (tip.getWidth() != size.getWidth() || tip.getHeight() != size.getHeight())
            return false;
        const auto shown = tip.createComponentSnapshot (tip.getLocalBounds());
        juce::Image drawn (shown.getFormat(), shown.getWidth(), shown.getHeight(), true);
        {
            juce::Graphics g (drawn);
            look.drawTooltip (g, text, drawn.getWidth(), drawn.getHeight());
        }
        return sameImage (shown, drawn);
    }

    // What the tooltip window would show for the component under the pointer now.
    juce::String tooltipUnderPointer()
    {
        auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        return under != nullptr ? parts->tooltipWindow().getTipFor (*under) : juce::String();
    }

    // The control a component with the keyboard belongs to: the knob or the
    // bar of a value box (or of its open editor), otherwise itself.
    juce::Component* controlOf (juce::Component* focused)
    {
        for (auto* c = focused; c != nullptr && c != editor.get(); c = c->getParentComponent())
            if (dynamic_cast<Knob*> (c) != nullptr || c == &parts->interfaceDbuSlider())
                return c;
        return focused;
    }

    SettingsStore& settings = SettingsStore::instance();
    const juce::File settingsFile = SettingsStore::defaultFile();
    std::unique_ptr<HostWindow> window;
    juce::int64 eventTime = juce::Time::currentTimeMillis();
};

// Anywhere on the bar, the value box's text included: the first click must
// not open an editor that swallows the second.
TEST_F (EditorWindowTest, ADoubleClickAnywhereOnTheLevelBarReturnsItToTwelveAndWritesOnce)
{
    auto& bar = parts->interfaceDbuSlider();
    FileWrites writes (settingsFile);
    ASSERT_TRUE (writes.watching());

    const auto h = (float) bar.getHeight() / 2.0f;
    for (const float x : { 3.0f, (float) bar.getWidth() / 2.0f, (float) bar.getWidth() - 3.0f })
    {
        SCOPED_TRACE (testing::Message() << "at x " << x);
        settings.setInterfaceDbu (-4.0);
        ASSERT_TRUE (pumpUntil ([&] { return bar.getValue() == -4.0; })) << "the window's timer shows the stored level";
        writes.take();

        click (bar, { x, h });
        click (bar, { x, h });
        pump (700); // past the double-click time: an editor opened by the first click would be open now

        EXPECT_EQ (bar.getValue(), 12.0);
        EXPECT_EQ (valueBox().getCurrentTextEditor(), nullptr);
        EXPECT_EQ (writes.take(), 1);
        EXPECT_EQ (SettingsStore (settingsFile).interfaceDbu(), 12.0);
        eventTime += 1000; // the next double-click starts afresh
    }
}

TEST_F (EditorWindowTest, ASingleClickOnTheLevelBarEditsItsValueAndTheTypedLevelIsWrittenOnce)
{
    auto& bar = parts->interfaceDbuSlider();
    FileWrites writes (settingsFile);
    ASSERT_TRUE (writes.watching());
    writes.take();

    click (bar, bar.getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (valueBox().getCurrentTextEditor(), nullptr) << "not before the double-click time has passed";
    ASSERT_TRUE (pumpUntil ([this] { return valueBox().getCurrentTextEditor() != nullptr; }))
        << "the value box opens its editor once the double-click time has passed";
    auto* textEditor = valueBox().getCurrentTextEditor();
    ASSERT_TRUE (textEditor->hasKeyboardFocus (true)) << "typing reaches the box";
    EXPECT_EQ (writes.take(), 0) << "a click alone changes nothing";

    type ("18");
    editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpUntil ([this] { return valueBox().getCurrentTextEditor() == nullptr; }));
    EXPECT_EQ (bar.getValue(), 18.0);
    EXPECT_EQ (writes.take(), 1);
    EXPECT_EQ (SettingsStore (settingsFile).interfaceDbu(), 18.0);
    EXPECT_EQ (valueBox().getText(), "18.0 dBu");
}

// The store keeps any level in range; the bar shows it to 0.1 dBu while its
// drags still move in 0.5 dBu steps.
TEST_F (EditorWindowTest, TheLevelBarShowsTheStoredLevelToATenthAndDragsInHalves)
{
    auto& bar = parts->interfaceDbuSlider();
    settings.setInterfaceDbu (12.3);
    EXPECT_TRUE (pumpUntil ([this] { return valueBox().getText() == "12.3 dBu"; })) << valueBox().getText();
    EXPECT_NEAR (bar.getValue(), 12.3, 1.0e-9);

    const float y = (float) bar.getHeight() / 2.0f;
    pointer (bar, { 20.0f, y }, false);
    pointer (bar, { 20.0f, y }, true);
    for (const float x : { 31.0f, 47.0f, 66.0f })
    {
        pointer (bar, { x, y }, true);
        const double steps = bar.getValue() / 0.5;
        EXPECT_NEAR (steps, std::round (steps), 1.0e-9) << "at x " << x << ": " << bar.getValue();
    }
    pointer (bar, { 66.0f, y }, false);
    EXPECT_NE (bar.getValue(), 12.3);
}

//==============================================================================
// Knobs from every panel, with a parameter each.
struct KnobCase
{
    const char* knob;
    juce::String parameter;
};

std::vector<KnobCase> knobsFromEveryPanel()
{
    return { { "gainKnob", ParamID::gain },           { "masterKnob", ParamID::master },
             { "gateReleaseKnob", ParamID::gateRelease }, { "boostLevelKnob", ParamID::boostLevel },
             { "lowCutKnob", ParamID::lowCut },       { "delayFeedbackKnob", ParamID::delayFeedback },
             { "reverbMixKnob", ParamID::reverbMix }, { "inputKnob", ParamID::inGain },
             { "outputKnob", ParamID::outGain } };
}

// The number under a knob is part of it: its first click must not open an
// editor that swallows the second. The label over the dial and the dial itself
// answer a double-click alike.
TEST_F (EditorWindowTest, ADoubleClickOnAKnobsNumberReturnsItToItsDefault)
{
    enum class Where { number, label, dial };
    for (const auto& c : knobsFromEveryPanel())
        for (const auto where : { Where::number, Where::label, Where::dial })
        {
            SCOPED_TRACE (testing::Message() << c.knob << (where == Where::number ? " number"
                                                           : where == Where::label ? " label" : " dial"));
            auto& k = knob (c.knob);
            auto& p = parameter (c.parameter);
            p.setValueNotifyingHost (p.getDefaultValue() < 0.5f ? 0.85f : 0.15f);
            const float moved = value (c.parameter);
            const float defaultValue = p.convertFrom0to1 (p.getDefaultValue());
            ASSERT_NE (moved, defaultValue);
            ASSERT_NE (valueBoxOf (k.slider).getText(), k.slider.getTextFromValue (defaultValue));

            auto& box = valueBoxOf (k.slider);
            if (where == Where::number)
                doubleClick (box, box.getLocalBounds().getCentre().toFloat());
            else if (where == Where::label)
                doubleClick (k, k.label.getBounds().getCentre().toFloat());
            else
                doubleClick (k.slider, { k.slider.getWidth() / 2.0f, (k.slider.getHeight() - box.getHeight()) / 2.0f });

            EXPECT_NEAR (value (c.parameter), defaultValue, 1.0e-5f * p.getNormalisableRange().getRange().getLength());
            EXPECT_EQ (box.getText(), k.slider.getTextFromValue (defaultValue));
            pump (700); // past the double-click time: an editor opened by the first click would be open now
            EXPECT_EQ (box.getCurrentTextEditor(), nullptr);
            eventTime += 1000; // the next double-click starts afresh
        }
}

TEST_F (EditorWindowTest, ASingleClickOnAKnobsNumberEditsItAndTypingSetsTheValue)
{
    const struct
    {
        const char* knob;
        juce::String parameter;
        const char* typed;
        float expected;
    } cases[] = { { "gainKnob", ParamID::gain, "7.5", 7.5f },
                  { "delayFeedbackKnob", ParamID::delayFeedback, "42", 42.0f },
                  { "inputKnob", ParamID::inGain, "-3", -3.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.knob);
        auto& box = valueBoxOf (knob (c.knob).slider);
        click (box, box.getLocalBounds().getCentre().toFloat());
        EXPECT_EQ (box.getCurrentTextEditor(), nullptr) << "not before the double-click time has passed";
        ASSERT_TRUE (pumpUntil ([&] { return box.getCurrentTextEditor() != nullptr; }))
            << "the number opens its editor once the double-click time has passed";
        ASSERT_TRUE (box.getCurrentTextEditor()->hasKeyboardFocus (true)) << "typing reaches the box";

        box.getCurrentTextEditor()->selectAll();
        type (c.typed);
        press (juce::KeyPress::returnKey);
        EXPECT_TRUE (pumpUntil ([&] { return box.getCurrentTextEditor() == nullptr; }));
        EXPECT_NEAR (value (c.parameter), c.expected, 1.0e-4f);
        eventTime += 1000;
    }

    // A click on another number before the double-click time has passed is the
    // user's next move: only that number opens.
    struct EditorsShown : juce::Label::Listener
    {
        void labelTextChanged (juce::Label*) override {}
        void editorShown (juce::Label*, juce::TextEditor&) override { ++count; }
        int count = 0;
    } gainEditors;
    auto& gain = valueBoxOf (knob ("gainKnob").slider);
    auto& bass = valueBoxOf (knob ("bassKnob").slider);
    gain.addListener (&gainEditors);
    click (gain, gain.getLocalBounds().getCentre().toFloat());
    click (bass, bass.getLocalBounds().getCentre().toFloat());
    ASSERT_TRUE (pumpUntil ([&] { return bass.getCurrentTextEditor() != nullptr; }));
    gain.removeListener (&gainEditors);
    EXPECT_EQ (gainEditors.count, 0);
}

// The X server's notch is 50/256 of a wheel unit, which the framework turns
// into 3 % of the range (1.2 dBu); the bar moves a drag step (0.5 dBu) instead.
TEST_F (EditorWindowTest, FourWheelNotchesOnTheLevelBarFromTwelveGiveFourteen)
{
    auto& bar = parts->interfaceDbuSlider();
    const auto centre = bar.getLocalBounds().getCentre().toFloat();
    const struct
    {
        double from;
        int notches;
        double to;
    } cases[] = { { 12.0, 4, 14.0 }, { 12.0, -3, 10.5 }, { 12.3, 1, 12.5 }, { 12.3, -1, 12.0 }, { 29.5, 3, 30.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << " by " << c.notches);
        settings.setInterfaceDbu (c.from);
        ASSERT_TRUE (pumpUntil ([&] { return bar.getValue() == c.from; })) << "the window's timer shows the stored level";

        wheel (bar, centre, c.notches);
        EXPECT_EQ (bar.getValue(), c.to);
        EXPECT_EQ (settings.interfaceDbu(), c.to);
        EXPECT_EQ (SettingsStore (settingsFile).interfaceDbu(), c.to) << "written to the settings file";
    }
}

// Over the dial or the number, a notch moves a knob by the framework's share of
// its range and lands on the parameter's own step.
TEST_F (EditorWindowTest, KnobWheelStepsStayOnTheirParametersIntervals)
{
    for (const auto& c : knobsFromEveryPanel())
    {
        SCOPED_TRACE (c.knob);
        auto& k = knob (c.knob);
        auto& p = parameter (c.parameter);
        const auto range = p.getNormalisableRange();
        ASSERT_GT (range.interval, 0.0f);
        p.setValueNotifyingHost (0.37f);

        auto& box = valueBoxOf (k.slider);
        const juce::Point<float> dial { k.slider.getWidth() / 2.0f, (k.slider.getHeight() - box.getHeight()) / 2.0f };
        for (const auto& [target, at, notches] :
             { std::tuple<juce::Component*, juce::Point<float>, int> { &k.slider, dial, 1 },
               { &box, box.getLocalBounds().getCentre().toFloat(), 1 },
               { &k.slider, dial, -3 } })
        {
            const double before = k.slider.getValue();
            wheel (*target, at, notches);
            EXPECT_TRUE (notches > 0 ? k.slider.getValue() > before : k.slider.getValue() < before)
                << (target == &box ? "over the number" : "over the dial");
            for (const double v : { k.slider.getValue(), (double) value (c.parameter) })
            {
                const double steps = (v - range.start) / range.interval;
                EXPECT_NEAR (steps, std::round (steps), 1.0e-3) << v;
            }
        }
    }
}

// Cut texts are read whole by resting the pointer on them.
TEST_F (EditorWindowTest, CutTextsShowTheirWholeTextAsATooltipOnHover)
{
    ASSERT_TRUE (editortest::typefaceInstalled());
    focusWindow(); // the framework shows tooltips only in the active application
    testsupport::TempFolder folder;
    const juce::Rectangle<float> nameArea { 244, 88, 312, 22 }, infoArea { 244, 110, 312, 18 };
    const auto writeCapture = [&] (const juce::String& name) {
        const auto file = folder.file (name + ".nam");
        EXPECT_TRUE (file.replaceWithText (sumira_test::linearCapture ({ 0.5f }).dump()));
        return file;
    };
    const auto loadCapture = [&] (const juce::String& name) {
        editor->captureChosen (writeCapture (name));
        ASSERT_TRUE (sumira_test::finishLoading (processor.getCaptureSlot()));
        ASSERT_TRUE (pumpUntil ([&] { return parts->captureCaption().nameText() == name; }));
    };
    const auto irCaption = [&] (const juce::String& name) {
        // A loaded response becomes the custom cabinet.
        editor->userResponseChosen (folder.writeWav (name + ".wav", { { 1.0f, 0.5f, 0.25f } }, 48000.0));
        EXPECT_TRUE (pumpUntil ([&] { return parts->irLabel().getText() == "IR: " + name; }));
        return "IR: " + name;
    };
    auto& irLabel = parts->irLabel();
    const auto irCentre = irLabel.getLocalBounds().getCentre().toFloat();

    // A capture's name: 19 px bold in 312 px takes about 28 characters.
    const juce::String longName = "Plexi Lead Channel, Bright Cab, SM57 on the cone edge";
    ASSERT_GT (makeFont (19.0f, juce::Font::bold).getStringWidthFloat (longName), nameArea.getWidth());
    loadCapture (longName);
    hover (*editor, nameArea.getCentre());
    EXPECT_TRUE (pumpUntil ([&] { return tooltipShows (longName); })) << "the cut capture name";
    loadCapture ("Plexi");
    EXPECT_EQ (tooltipUnderPointer(), "") << "a name that fits has none";
    EXPECT_TRUE (pumpUntil ([&] { return ! parts->tooltipWindow().isVisible(); }));

    // The impulse response's caption, squeezed and then cut in its 262 px.
    const auto longCaption = irCaption ("Celestion Greenback 4x12 closed back, Royer 121 and SM57 blend, 2 inches off the cap");
    hover (irLabel, irCentre);
    EXPECT_TRUE (pumpUntil ([&] { return tooltipShows (longCaption); })) << "the cut cabinet caption";
    irCaption ("Small Room");
    EXPECT_EQ (tooltipUnderPointer(), "");
    EXPECT_TRUE (pumpUntil ([&] { return ! parts->tooltipWindow().isVisible(); }));

    // A CAPTURE preset's description, chosen with the previous-preset arrow
    // (none, then the last preset, then "Capture: Lead Space").
    for (int i = 0; i < 2; ++i)
    {
        auto& previous = parts->prevPresetButton();
        click (previous, previous.getLocalBounds().getCentre().toFloat());
    }
    ASSERT_EQ (processor.currentPreset.load(), 27);
    const auto description = parts->presetMessage();
    ASSERT_TRUE (description.startsWith ("Your capture, pushed")) << description;
    ASSERT_TRUE (pumpUntil ([this] { return editor->isShowing(); }));
    hover (*editor, infoArea.getCentre());
    EXPECT_TRUE (pumpUntil ([&] { return tooltipShows (description); })) << "the cut preset message";
}

// Tab reads the window panel by panel, each from left to right and top to
// bottom: the header, the amp panel, the master column, then the effect panels.
TEST_F (EditorWindowTest, TabVisitsEveryControlOnceInReadingOrder)
{
    focusWindow();
    std::vector<juce::Rectangle<int>> panelsInOrder { { 0, 0, editor->getWidth(), 58 }, parts->ampPanelArea(),
                                                      parts->rightColumnArea() };
    for (auto* panel : parts->panels())
        panelsInOrder.push_back (panel->getBounds());

    // Where a control stands in reading order: its panel, then its row, then
    // its place in the row.
    const auto place = [&] (juce::Component* control) {
        const auto bounds = editor->getLocalArea (control->getParentComponent(), control->getBounds());
        const auto panel = std::find_if (panelsInOrder.begin(), panelsInOrder.end(),
                                         [&] (const auto& area) { return area.contains (bounds.getTopLeft()); });
        return std::make_tuple (panel - panelsInOrder.begin(), bounds.getY(), bounds.getX());
    };

    // Every control that takes the keyboard now.
    std::set<juce::Component*> focusable;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            if (child->getWantsKeyboardFocus() && child->isShowing() && child->isEnabled())
                focusable.insert (controlOf (child));
            collect (*child);
        }
    };
    collect (*editor);
    ASSERT_GT (focusable.size(), 30u);

    auto& first = parts->prevPresetButton();
    first.grabKeyboardFocus();
    ASSERT_TRUE (first.hasKeyboardFocus (false));
    std::vector<juce::Component*> visited { &first };
    for (int presses = 0; presses < 200; ++presses)
    {
        press (juce::KeyPress::tabKey);
        auto* control = controlOf (juce::Component::getCurrentlyFocusedComponent());
        if (control == &first)
            break;
        visited.push_back (control);
    }

    EXPECT_EQ (std::set<juce::Component*> (visited.begin(), visited.end()), focusable)
        << "each control once, and back to the first";
    EXPECT_EQ (visited.size(), focusable.size());
    for (size_t i = 1; i < visited.size(); ++i)
        EXPECT_LT (place (visited[i - 1]), place (visited[i])) << "step " << i;
}

// Tab in the level bar's text box takes the typed level and goes on to the
// next control of the amp panel, the Gain knob, never to the master column.
TEST_F (EditorWindowTest, TabInTheLevelBarsTextBoxGoesOnToTheGainKnob)
{
    focusWindow();
    auto& bar = parts->interfaceDbuSlider();
    click (bar, bar.getLocalBounds().getCentre().toFloat());
    ASSERT_TRUE (pumpUntil ([this] { return valueBox().getCurrentTextEditor() != nullptr; }));
    valueBox().getCurrentTextEditor()->selectAll();
    type ("15");
    press (juce::KeyPress::tabKey);

    EXPECT_TRUE (pumpUntil ([this] { return valueBox().getCurrentTextEditor() == nullptr; }));
    EXPECT_EQ (bar.getValue(), 15.0);
    EXPECT_EQ (controlOf (juce::Component::getCurrentlyFocusedComponent()), &knob ("gainKnob"));
    EXPECT_EQ (valueBoxOf (knob ("inputKnob").slider).getCurrentTextEditor(), nullptr);
}
} // namespace
