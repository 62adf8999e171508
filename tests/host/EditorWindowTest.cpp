#include "HostedBundle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// The window needs an X display. scripts/test.sh starts one and sets
// SUMIRA_REQUIRE_DISPLAY, so there a missing display fails instead of skipping.
bool displayAvailable()
{
    return std::getenv ("DISPLAY") != nullptr && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// The host's window around the plug-in's editor, on the desktop as a DAW shows it.
struct HostWindow : juce::DocumentWindow
{
    explicit HostWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("Sumira", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setVisible (true);
    }
    void closeButtonPressed() override {}
};

TEST (EditorWindow, OpensShowsAndClosesThroughTheHostThreeTimes)
{
    if (! displayAvailable())
    {
        if (std::getenv ("SUMIRA_REQUIRE_DISPLAY") != nullptr)
            FAIL() << "no X display, although scripts/test.sh should have started one";
        GTEST_SKIP() << "no X display: run under scripts/test.sh, or set DISPLAY";
    }

    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    plugin->setMainBusChannels (2, 2);
    plugin->prepare (48000.0, 512);
    auto& instance = plugin->getInstance();
    ASSERT_TRUE (instance.hasEditor());

    for (int round = 0; round < 3; ++round)
    {
        auto* editor = instance.createEditorIfNeeded();
        ASSERT_NE (editor, nullptr) << "round " << round;
        auto window = std::make_unique<HostWindow> (editor);
        sumira::host::pumpMessages (1000);

        EXPECT_TRUE (editor->isShowing()) << "round " << round;
        EXPECT_EQ (editor->getWidth(), 1100) << "round " << round;
        EXPECT_EQ (editor->getHeight(), 640) << "round " << round;
        EXPECT_EQ (instance.getActiveEditor(), editor);

        // Audio keeps running while the window is open.
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        plugin->processInPlace (block);

        window.reset(); // the host closes the window and deletes the editor
        sumira::host::pumpMessages (100);
        EXPECT_EQ (instance.getActiveEditor(), nullptr) << "round " << round;
    }
    plugin.reset();
    sumira::host::pumpMessages (100);
}
} // namespace
