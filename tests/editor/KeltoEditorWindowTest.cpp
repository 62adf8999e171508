// The window on a real X display, used through the framework's own mouse and
// key dispatch: the window's peer gets each event as it gets the X server's,
// and finds the component under the pointer, counts clicks and hands out
// focus itself. scripts/test.sh runs these under a virtual display.

#include "KeltoEditorFixture.h"
#include "KeltoEditorInspector.h"

#include "capture/SettingsStore.h"
#include "processor/parameters/ParameterIds.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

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

    void type (const juce::String& text)
    {
        auto* peer = editor->getPeer();
        for (const auto c : text)
            peer->handleKeyPress (juce::KeyPress (c, {}, c));
    }

    juce::Label& valueBox()
    {
        for (auto* child : parts->interfaceDbuSlider().getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return *label;
        throw std::runtime_error ("the level bar has no value box");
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
} // namespace
