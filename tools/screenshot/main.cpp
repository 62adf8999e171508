// sumira-screenshot: opens the editor in this process on a processor that
// plays the demo phrase, ticks the editor's timer and refreshes its amp visual
// as it plays, and writes what the window shows as a PNG. No display is needed.

#include "DemoPhrase.h"
#include "capture/UntrustedText.h"
#include "editor/KeltoEditor.h"
#include "processor/presets/FactoryPresets.h"
#include "processor/KeltoProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// Printed for --help or when no arguments are given.
constexpr const char* usageText =
    R"(usage: sumira-screenshot OUT.png [options]

Plays the demo phrase through the plug-in with its editor open and writes the
window, 1100 x 640, as it looks at that moment, the amp's animation included
(refreshed 60 times a second of the phrase).

options:
  --set ID=VALUE   set a parameter from a value in its own units, as typed
                   into the plug-in: --set amp=RAVEN, --set gain=7.5,
                   --set delayOn=on (repeatable, applied in order)
  --preset N       apply factory preset N (0 is the first) from the window
                   first, so its description shows
  --capture FILE   drop a .nam file on the window, as a user would (this
                   selects the CAPTURE amp), and wait until it has loaded
  --drag           show the window as a file is dragged over it
  --tuner          open the tuner
  --at S           how far into the 6 s phrase to stop, in seconds (default 3.4)
  --scale F        size of the image relative to the window (default 1)
)";

// Used to prepare the processor, render the phrase and turn --at seconds into samples.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// 48000 divided by 60 gives 800.
constexpr int samplesPerRefresh = 800; // the display's refreshes, 60 a second of the phrase

struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Options
{
    juce::String output;
    // ID and text pairs, kept in order so later --set values override earlier ones.
    std::vector<std::pair<juce::String, juce::String>> values;
    std::optional<int> preset;
    juce::String capture;
    bool drag = false;
    bool tuner = false;
    double seconds = 3.4;
    float scale = 1.0f;
};

// Trims the text and requires the whole of it to parse as a finite number inside the closed range,
// so "--scale 5" or "3x" throws a UsageError.
double parseNumber (const juce::String& text, const char* what, double low, double high)
{
    const auto utf8 = text.trim().toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    if (utf8.empty() || *end != '\0' || ! std::isfinite (value) || value < low || value > high)
        throw UsageError (std::string (what) + " must be a number from " + juce::String (low).toStdString() + " to "
                          + juce::String (high).toStdString());
    return value;
}

// The first argument is always the output path. The two flags are handled before the value check,
// and every other option takes the next argument as its value even if it begins with dashes.
Options parseArguments (const juce::StringArray& args)
{
    Options options;
    options.output = args[0];
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& name = args[i];
        if (name == "--tuner")
        {
            options.tuner = true;
            continue;
        }
        if (name == "--drag")
        {
            options.drag = true;
            continue;
        }
        if (i + 1 >= args.size())
            throw UsageError (name.toStdString() + " needs a value");
        const auto& value = args[++i];
        if (name == "--set")
        {
            const int equals = value.indexOfChar ('=');
            // A result of -1 means no '=' and 0 means an empty ID; both are rejected.
            if (equals <= 0)
                throw UsageError ("expected ID=VALUE, not \"" + value.toStdString() + "\"");
            options.values.emplace_back (value.substring (0, equals).trim(), value.substring (equals + 1).trim());
        }
        else if (name == "--preset")
        {
            // The range check runs first, so 2.5 can pass it and then fail the whole-number test.
            const double n = parseNumber (value, "--preset", 0.0, (double) factoryPresets().size() - 1.0);
            if (n != std::floor (n))
                throw UsageError ("--preset must be a whole number");
            options.preset = (int) n;
        }
        else if (name == "--capture")
            options.capture = juce::File::getCurrentWorkingDirectory().getChildFile (value).getFullPathName();
        else if (name == "--at")
            options.seconds = parseNumber (value, "--at", 0.0, sumira::host::demoPhraseSeconds);
        else if (name == "--scale")
            options.scale = (float) parseNumber (value, "--scale", 0.1, 4.0);
        else
            throw UsageError ("unknown option \"" + name.toStdString() + "\"");
    }
    return options;
}

// getValueForText turns text in the parameter's own units into its normalised value, and the
// gesture calls bracket the change the way a user's edit would.
void setParameter (KeltoProcessor& processor, const juce::String& id, const juce::String& text)
{
    auto* parameter = processor.apvts.getParameter (id);
    if (parameter == nullptr)
        throw UsageError ("no parameter \"" + id.toStdString() + "\"");
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->getValueForText (text));
    parameter->endChangeGesture();
}

// Runs the processor's timer step for captures until the load has finished.
void finishCaptureLoad (KeltoProcessor& processor)
{
    // The do-while polls at least once, even when loading has already finished; 120000 ms is the
    // two-minute limit.
    auto& slot = processor.getCaptureSlot();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    do
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        slot.pollLoader();
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            throw std::runtime_error ("the capture took more than two minutes to load");
    } while (slot.isLoading());

    // A load error is only reported, and the screenshot is still taken.
    if (const auto error = slot.errorText(); error.isNotEmpty())
        std::cerr << "sumira-screenshot: the capture did not load: " << error << "\n";
}

// Plays the cabinet's response in: the convolution takes it and fades it in
// inside processing.
void settle (KeltoProcessor& processor)
{
    // Twenty blocks of silence with 10 ms pauses give at least 200 ms of settling time. The buffer
    // is cleared every time because processBlock writes its output into it.
    juce::AudioBuffer<float> silence (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
    {
        silence.clear();
        processor.processBlock (silence, midi);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

int run (const Options& options)
{
    KeltoProcessor processor;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditorIfNeeded());
    // A reference dynamic_cast throws std::bad_cast if the editor has another type, and main
    // reports that as an error.
    auto& editor = dynamic_cast<KeltoEditor&> (*window);
    // Shown as a host shows it, though on no screen: the animation steps at
    // the refreshes this program gives it instead of the display's.
    editor.setVisible (true);
    auto& visual = editor.getAmpVisual();
    visual.setStepsOffScreen (true);

    // The window's clock follows the phrase, so its preset message fades as it would while playing.
    double playedSeconds = 0.0;
    // The lambda reads playedSeconds by reference, and the loop below advances it as the phrase
    // plays.
    editor.setClock ([&playedSeconds] { return playedSeconds; });

    // The preset is applied first, then the capture, then each --set, so explicit values override
    // both.
    if (options.preset)
        editor.applyPreset (*options.preset);
    if (options.capture.isNotEmpty())
    {
        editor.filesDropped ({ options.capture }, 0, 0);
        finishCaptureLoad (processor);
    }
    for (const auto& [id, text] : options.values)
        setParameter (processor, id, text);
    if (options.tuner)
        editor.setTunerOpen (true);

    editor.timerCallback(); // hands a changed cabinet to the convolution
    settle (processor);

    const auto phrase = sumira::host::makeDemoPhrase (sampleRate);
    // The default --at of 3.4 s gives 163200 samples, capped at the phrase's length.
    const int end = std::min (phrase.getNumSamples(), (int) std::lround (options.seconds * sampleRate));
    const int samplesPerTick = (int) std::lround (KeltoEditor::timerIntervalMs * 0.001 * sampleRate);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int sinceTick = 0, sinceRefresh = 0;
    visual.onVBlank (0.0); // the first refresh only notes its time
    // Blocks end on the refreshes, so the animation steps exactly every 1/60 s.
    for (int start = 0, n = 0; start < end; start += n)
    {
        // The third term ends blocks on refreshes: the first block is 512, the next 288 to reach
        // 800, and so on.
        n = std::min ({ blockSize, end - start, samplesPerRefresh - sinceRefresh });
        // Wraps block's memory with n samples, so no buffer is allocated for each block.
        juce::AudioBuffer<float> chunk (block.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            chunk.copyFrom (c, 0, phrase, 0, start, n);
        processor.processBlock (chunk, midi);

        playedSeconds = (double) (start + n) / sampleRate;
        // An equality test is enough because n never exceeds the samples left before the next
        // refresh.
        if ((sinceRefresh += n) == samplesPerRefresh)
        {
            sinceRefresh = 0;
            visual.onVBlank (playedSeconds);
        }
        // Subtracting keeps the remainder, so timer ticks do not drift against the phrase.
        if ((sinceTick += n) >= samplesPerTick)
        {
            sinceTick -= samplesPerTick;
            editor.timerCallback();
        }
    }
    // One last tick so the window shows the state at the stopping point.
    editor.timerCallback();
    if (options.drag)
        editor.fileDragEnter ({ "capture.nam" }, KeltoEditor::width / 2, KeltoEditor::height / 2);

    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, options.scale);
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.output);
    // The old file is deleted first because a JUCE FileOutputStream writes after any existing
    // contents.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
    stream.flush();

    // The editor is destroyed before the processor's resources are released.
    window.reset();
    processor.releaseResources();
    std::printf ("%s: %d x %d\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (olnam::textFromUtf8 (argv[i])); // a file name may hold any bytes

    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        std::cout << usageText;
        // No arguments exit with 2 as a usage error; an explicit --help exits with 0.
        return args.isEmpty() ? 2 : 0;
    }

    try
    {
        const auto options = parseArguments (args);
        // JUCE starts only after the arguments parse, and it stays alive for the whole run.
        juce::ScopedJuceInitialiser_GUI juce;
        return run (options);
    }
    catch (const UsageError& e)
    {
        std::cerr << "sumira-screenshot: " << e.what() << "\n(sumira-screenshot --help shows the usage)\n";
        // This also catches UsageErrors thrown inside run, such as an unknown parameter ID given
        // to --set.
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "sumira-screenshot: error: " << e.what() << "\n";
        return 1;
    }
}
