/*
 * A gtest fixture that prepares one processor for stereo at 48 kHz with 512-sample blocks and
 * opens an editor on it. The editor reads its time from the fixture's seconds field and sends its
 * alerts into a string list, so nothing is shown and time moves only when a test changes seconds.
 * The window's timer never runs by itself: tick calls the timer callback directly, and each
 * parameter or clock change is picked up only on the next tick. The static helpers measure pixels
 * of editor snapshots against palette colours or against each other.
 */
#pragma once

#include "ComponentImages.h"
#include "KeltoEditorInspector.h"

#include "editor/KeltoEditor.h"
#include "editor/Palette.h"
#include "processor/KeltoProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace editortest
{
// The window built in this process on a prepared processor, as a host opens
// it. Its timer is ticked by hand and its clock is the test's.
class KeltoEditorTest : public testing::Test
{
protected:
    KeltoEditorTest()
    {
        // The channel layout and rate are set and the processor prepared before openWindow, so the
        // editor is built on a processor that is already prepared.
        processor.setPlayConfigDetails (2, 2, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        openWindow();
    }

    // Can be called again to reopen the window: the new editor replaces the old one, and the
    // inspector is rebuilt because it holds a reference to the editor it was made for.
    void openWindow()
    {
        editor = std::make_unique<KeltoEditor> (processor);
        // The lambda reads seconds each time it is called, so assigning to seconds or adding to it
        // is enough to move the window's clock.
        editor->setClock ([this] { return seconds; });
        // Messages the editor would show are collected in order, so tests can count them and read
        // their text.
        editor->setAlertHandler ([this] (const juce::String& message) { alerts.add (message); });
        parts = std::make_unique<KeltoEditorInspector> (*editor);
    }

    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            editor->timerCallback();
    }

    void set (const juce::String& id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        // Takes a value in the parameter's own units and converts it to the normalised 0 to 1
        // range the host call expects, so set (amp, 4) selects amp 4.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Reads the parameter in its own units, the counterpart of set.
    float value (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds()); }

    // Pixels within a rectangle that match a colour (to a tolerance of 2 per channel).
    static int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        int count = 0;
        // Rows and columns run from the rectangle's top-left up to but not including its bottom
        // and right edges.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += editortest::coloursNear (image.getPixelAt (x, y), colour, 2) ? 1 : 0;
        return count;
    }

    static bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        // Images of different sizes compare unequal without reading any pixel.
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    // How much was drawn over the amp panel: the summed brightness above it.
    static double ink (const juce::Image& image)
    {
        double sum = 0.0;
        // The panel's summed channels are subtracted from each pixel, so a panel-coloured pixel
        // adds zero, a brighter one adds a positive amount and a darker one subtracts.
        const int panel = Palette::panel.getRed() + Palette::panel.getGreen() + Palette::panel.getBlue();
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                sum += c.getRed() + c.getGreen() + c.getBlue() - panel;
            }
        return sum;
    }

    static juce::Colour brightest (const juce::Image& image)
    {
        // Starts from the top-left pixel and replaces it only with a strictly brighter one, so in
        // an image of one colour that colour is returned.
        juce::Colour best = image.getPixelAt (0, 0);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto c = image.getPixelAt (x, y); c.getPerceivedBrightness() > best.getPerceivedBrightness())
                    best = c;
        return best;
    }

    KeltoProcessor processor;
    std::unique_ptr<KeltoEditor> editor;
    std::unique_ptr<KeltoEditorInspector> parts;
    // Tests assign to this or add to it before a tick to move the window's clock.
    double seconds = 1000.0;
    juce::StringArray alerts;
};
} // namespace editortest
