// sumira-host: loads a VST3 bundle as a host does, describes it, renders audio
// files through it and saves or restores its state.

#include "DemoPhrase.h"
#include "HostedPlugin.h"
#include "WavFiles.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

namespace
{
using namespace sumira::host;

// This is printed for no arguments or for a help request. Every UsageError message points the user
// back to it through --help.
constexpr const char* usageText =
    R"(usage:
  sumira-host info BUNDLE [--rate R] [--block N]
  sumira-host render BUNDLE IN.wav OUT.wav [options]
  sumira-host demo OUT.wav [--rate R]

BUNDLE is a .vst3 bundle folder (or the shared object inside it).

render options:
  --rate R               render at R Hz (default: the input file's rate; the
                         input is resampled when they differ)
  --block N              largest block handed to the plug-in (default 512)
  --bpm B                tempo the play head reports (default 120)
  --set ID=VALUE         set a parameter from a value in its own units, read by
                         the plug-in as typed text: --set outGain=-6 (dB),
                         --set delayTime=250 (ms); choices and switches by
                         name: --set quality=4x, --set amp=RAVEN, --set gateOn=off
  --set-normalised ID=V  set a parameter from a normalised value in [0, 1]
  --set-at T:ID=VALUE    set a parameter as --set does while the input plays:
                         before the first block that starts T seconds or more
                         into the input (--set-at 0.5:quality=2x); the output
                         stays aligned by the latency reported before the
                         render
  --channels-in N        main input bus channels: 1 or 2 (default: the file's)
  --channels-out N       main output bus channels: 1 or 2 (default 2)
  --tail S               render S more seconds after the input ends (default 0)
  --state-in FILE        restore a state saved with --state-out before the
                         --set values are applied
  --state-out FILE       save the plug-in's state after rendering
  --capture FILE         play the capture (.nam) FILE: its path goes into the
                         plug-in's state in place of any capture it held, the
                         plug-in reads it, and the CAPTURE amp is selected (a
                         later --set amp=... still chooses another)
  --prepare-first        prepare playback before the state, capture and --set
                         values are given to the plug-in, as some hosts do
                         (default: they are given first, then playback is
                         prepared)

ID is the plug-in's parameter ID (as listed by info), its VST3 number or its name.
The output is a 32-bit float WAV aligned with the input: the reported latency
is compensated (with a capture, the latency reported once it plays). render prints one line: latency, output peak and real-time factor
(processing time over audio time).
)";

// Thrown for a malformed command line; main turns it into exit status 2 with a hint about --help.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Thrown when the command line is well formed but a file, the plug-in or a setting fails; main
// reports it with exit status 1, like any other std::exception.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Parses the whole trimmed text as a double in [low, high] or throws a UsageError naming `what`
// and the range. strtod must consume every character, so "12ms" and "" fail, and isfinite rejects
// "inf" and "nan". For example, (" 48000 ", "--rate", 8000, 768000) returns 48000.
double parseNumber (const juce::String& text, const char* what, double low, double high)
{
    const auto trimmed = text.trim();
    char* end = nullptr;
    const auto utf8 = trimmed.toStdString();
    const double value = std::strtod (utf8.c_str(), &end);
    if (utf8.empty() || end == nullptr || *end != '\0' || ! std::isfinite (value) || value < low || value > high)
        throw UsageError (std::string (what) + " must be a number from " + juce::String (low).toStdString() + " to "
                          + juce::String (high).toStdString() + ", not \"" + utf8 + "\"");
    return value;
}

int parseInteger (const juce::String& text, const char* what, int low, int high)
{
    // The range is checked first, so "3" for --channels-in gets the range message while "1.5" gets
    // the whole-number one. "1e3" parses to 1000 and counts as whole.
    const double value = parseNumber (text, what, low, high);
    if (value != std::floor (value))
        throw UsageError (std::string (what) + " must be a whole number");
    return (int) value;
}

// Arguments after the positional ones: --name value pairs, some repeatable.
struct Options
{
    // When absent, each command chooses its own default: the input file's rate for render, and
    // 48000 Hz for info and demo.
    std::optional<double> rate;
    int block = 512;
    double bpm = 120.0;
    // --set pairs in command-line order, applied in that order, so a later pair for the same ID
    // wins.
    std::vector<std::pair<juce::String, juce::String>> textValues;
    // Values are already range-checked to [0, 1] while parsing.
    std::vector<std::pair<juce::String, float>> normalisedValues;
    struct TimedValue
    {
        double seconds;
        juce::String id, text;
    };
    std::vector<TimedValue> timedValues;
    // When absent, render uses the input's channel count capped at 2.
    std::optional<int> channelsIn;
    int channelsOut = 2;
    double tailSeconds = 0.0;
    // Paths are relative to the working directory; empty means the option was not given.
    juce::String stateIn, stateOut, capture;
    bool prepareFirst = false;
};

std::pair<juce::String, juce::String> splitAssignment (const juce::String& text)
{
    const int equals = text.indexOfChar ('=');
    // indexOfChar gives -1 when there is no '=' and 0 for an empty ID; both are rejected. The
    // value may be empty or contain more '=': "a=b=c" gives ("a", "b=c").
    if (equals <= 0)
        throw UsageError ("expected ID=VALUE, not \"" + text.toStdString() + "\"");
    return { text.substring (0, equals).trim(), text.substring (equals + 1).trim() };
}

// Every option must be in `allowed`, so one command rejects another's options. All options except
// --prepare-first take the next argument as their value, even one starting with "--". Repeated
// scalar options overwrite each other; --set, --set-normalised and --set-at accumulate.
Options parseOptions (const juce::StringArray& args, int first, const juce::StringArray& allowed)
{
    Options options;
    for (int i = first; i < args.size(); ++i)
    {
        const auto& name = args[i];
        if (! allowed.contains (name))
            throw UsageError ("unknown option \"" + name.toStdString() + "\"");
        if (name == "--prepare-first")
        {
            options.prepareFirst = true;
            continue;
        }
        // Checked before ++i so the value is never read past the end of args.
        if (i + 1 >= args.size())
            throw UsageError (name.toStdString() + " needs a value");
        const auto& value = args[++i];

        if (name == "--rate")
            options.rate = parseNumber (value, "--rate", 8000.0, 768000.0);
        else if (name == "--block")
            options.block = parseInteger (value, "--block", 1, 65536);
        else if (name == "--bpm")
            options.bpm = parseNumber (value, "--bpm", 1.0, 999.0);
        else if (name == "--set")
            options.textValues.push_back (splitAssignment (value));
        else if (name == "--set-at")
        {
            // The time comes before the first colon and must not be empty: "0.5:quality=2x" gives
            // 0.5 s and "quality=2x". The time is capped at one day.
            const int colon = value.indexOfChar (':');
            if (colon <= 0)
                throw UsageError ("expected T:ID=VALUE, not \"" + value.toStdString() + "\"");
            const double seconds = parseNumber (value.substring (0, colon), "the time of --set-at", 0.0, 86400.0);
            const auto [id, text] = splitAssignment (value.substring (colon + 1));
            options.timedValues.push_back ({ seconds, id, text });
        }
        else if (name == "--set-normalised")
        {
            const auto [id, v] = splitAssignment (value);
            options.normalisedValues.emplace_back (id, (float) parseNumber (v, "a normalised value", 0.0, 1.0));
        }
        else if (name == "--channels-in")
            options.channelsIn = parseInteger (value, "--channels-in", 1, 2);
        else if (name == "--channels-out")
            options.channelsOut = parseInteger (value, "--channels-out", 1, 2);
        else if (name == "--tail")
            options.tailSeconds = parseNumber (value, "--tail", 0.0, 600.0);
        else if (name == "--state-in")
            options.stateIn = value;
        else if (name == "--state-out")
            options.stateOut = value;
        else if (name == "--capture")
            options.capture = value;
    }
    return options;
}

std::unique_ptr<HostedPlugin> loadPlugin (const juce::String& path)
{
    juce::String error;
    // The path is resolved against the working directory, so relative and absolute bundle paths
    // both work. A null result carries its reason in `error`.
    auto plugin = HostedPlugin::load (juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName(),
                                      error);
    if (plugin == nullptr)
        throw Failure (error.toStdString());
    return plugin;
}

// Short names for the four layouts that info tries; any other layout falls back to JUCE's
// description.
juce::String layoutName (const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return "disabled";
    if (set == juce::AudioChannelSet::mono())
        return "mono";
    if (set == juce::AudioChannelSet::stereo())
        return "stereo";
    if (set == juce::AudioChannelSet::create5point1())
        return "5.1";
    return set.getDescription();
}

//==============================================================================
int runInfo (const juce::StringArray& args)
{
    if (args.size() < 2)
        throw UsageError ("info needs a bundle");
    // args[0] is the command and args[1] the bundle, so options start at index 2.
    const auto options = parseOptions (args, 2, { "--rate", "--block" });
    auto plugin = loadPlugin (args[1]);
    auto& instance = plugin->getInstance();
    const auto& d = plugin->getDescription();

    std::cout << "name:         " << d.name << "\n"
              << "manufacturer: " << d.manufacturerName << "\n"
              << "version:      " << d.version << "\n"
              << "category:     " << d.category << "\n"
              << "format:       " << d.pluginFormatName << (d.isInstrument ? " instrument" : " effect") << "\n"
              << "file:         " << d.fileOrIdentifier << "\n";

    std::cout << "buses:\n";
    // Inputs are listed before outputs, and any bus index for which getBus gives null is skipped.
    for (const bool isInput : { true, false })
        for (int b = 0; b < instance.getBusCount (isInput); ++b)
            if (auto* bus = instance.getBus (isInput, b))
                std::cout << "  " << (isInput ? "input " : "output ") << b << " \"" << bus->getName()
                          << "\": " << layoutName (bus->getCurrentLayout())
                          << (bus->isEnabledByDefault() ? "" : " (disabled by default)") << "\n";

    const juce::AudioChannelSet candidates[] = { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::mono(),
                                                 juce::AudioChannelSet::stereo(),
                                                 juce::AudioChannelSet::create5point1() };
    juce::StringArray accepted, refused;
    // Tries all 16 pairings of disabled, mono, stereo and 5.1 for the main input and output buses,
    // and sorts each into one of two lists.
    for (const auto& in : candidates)
        for (const auto& out : candidates)
            (plugin->acceptsMainBusLayout (in, out) ? accepted : refused)
                .add (layoutName (in) + " -> " + layoutName (out));
    std::cout << "main layouts accepted (input -> output): " << accepted.joinIntoString (", ") << "\n"
              << "main layouts refused: " << refused.joinIntoString (", ") << "\n";

    const auto& parameters = plugin->getParameters();
    std::cout << "parameters (" << parameters.size() << "; default shown normalised and as text):\n";
    int index = 1;
    for (const auto& p : parameters)
    {
        // Parameters are numbered from 1. The unit is printed only when the label is not empty.
        std::printf ("  %2d  %-14s %-18s default %.4f  \"%s\"%s%s\n", index++, p.id.toRawUTF8(), p.name.toRawUTF8(),
                     (double) p.defaultValue, p.defaultText.toRawUTF8(), p.label.isNotEmpty() ? "  unit " : "",
                     p.label.toRawUTF8());
    }
    std::fflush (stdout);

    // Latency is measured with stereo main buses at --rate (or 48000 Hz) and --block, so it can
    // differ from the latency render reports with other settings.
    const double rate = options.rate.value_or (48000.0);
    plugin->setMainBusChannels (2, 2);
    plugin->prepare (rate, options.block);
    std::cout << "latency:      " << plugin->getLatency() << " samples at " << rate << " Hz\n";
    std::cout << "tail:         " << instance.getTailLengthSeconds() << " s\n";
    return 0;
}

// Resolves the path against the working directory and rejects anything that is not a regular file,
// or that is larger than 1 << 26 bytes (64 MiB), before loading it.
juce::MemoryBlock readStateFile (const juce::String& path)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    std::error_code ec;
    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), ec))
        throw Failure ("not a readable state file: " + file.getFullPathName().toStdString());
    if (file.getSize() > (1 << 26))
        throw Failure ("state file too large: " + file.getFullPathName().toStdString());

    juce::MemoryBlock state;
    if (! file.loadFileAsData (state))
        throw Failure ("cannot read " + file.getFullPathName().toStdString());

    // Only what --state-out wrote: the host's wrapper around the plug-in's own data.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    // getXmlFromBinary gives null for data not in JUCE's binary XML wrapper; the tag check then
    // rejects other XML.
    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
        throw Failure ("not a plug-in state saved by sumira-host: " + file.getFullPathName().toStdString());
    return state;
}

// A saved project names its capture file by its path ("namPath") and carries
// the capture itself ("namData"); with only a path, the plug-in reads the file
// while restoring the state. Fails when the plug-in did not take it: the state
// read back then names the file but carries no capture.
void loadCapture (HostedPlugin& plugin, const juce::String& path)
{
    auto state = plugin.getPluginState();
    if (state == nullptr)
        throw Failure ("the plug-in's state holds nothing to put a capture into");
    // Removing these leaves only the new path, so the plug-in must read the file itself instead of
    // keeping the capture it already held.
    for (const auto* property : { "namName", "namData", "namLoudness" })
        state->removeAttribute (property);
    state->setAttribute ("namPath", path);
    plugin.setPluginState (*state);

    // The state is read back to confirm; a non-empty namData under the same path is the sign that
    // the plug-in took the capture.
    const auto taken = plugin.getPluginState();
    if (taken == nullptr || taken->getStringAttribute ("namPath") != path
        || taken->getStringAttribute ("namData").isEmpty())
        throw Failure ("the plug-in did not take the capture " + path.toStdString()
                       + " (a missing file, or not a capture it can read)");

    juce::String error;
    // Selected after the state is set. In runRender the --set values come later, which is why a
    // --set amp=... still overrides it.
    if (! plugin.setParameterFromText ("amp", "CAPTURE", error))
        throw Failure (error.toStdString());
}

// Plays silence until what the plug-in was given at the start (a capture, or,
// once it plays, a state and settings) has faded in and the latency it brings
// has reached the host; the play head starts again at 0.
void letTheCaptureSettle (HostedPlugin& plugin)
{
    juce::AudioBuffer<float> silence (2, plugin.getBlockSize());
    // About a quarter second of silence: at 48000 Hz with 512-sample blocks, ceil(12000 / 512) =
    // 24 blocks.
    const int blocks = (int) std::ceil (0.25 * plugin.getSampleRate() / plugin.getBlockSize());
    for (int i = 0; i < blocks; ++i)
    {
        silence.clear();
        plugin.processInPlace (silence);
        pumpMessages (10);
    }
    plugin.settleLatency();
    plugin.getPlayHead().rewind();
}

int runRender (const juce::StringArray& args)
{
    if (args.size() < 4)
        throw UsageError ("render needs a bundle, an input file and an output file");
    // args[1] to args[3] are the bundle, input and output, so options start at index 4.
    const auto options =
        parseOptions (args, 4,
                      { "--rate", "--block", "--bpm", "--set", "--set-normalised", "--set-at", "--channels-in",
                        "--channels-out", "--tail", "--state-in", "--state-out", "--capture", "--prepare-first" });

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::AudioBuffer<float> input;
    double inputRate = 0.0;
    juce::String error;
    if (! readAudioFile (cwd.getChildFile (args[2]), input, inputRate, error))
        throw Failure (error.toStdString());

    // The state file is checked before the plug-in is loaded, so a bad path fails without loading
    // the bundle.
    std::optional<juce::MemoryBlock> stateIn;
    if (options.stateIn.isNotEmpty())
        stateIn = readStateFile (options.stateIn);

    auto plugin = loadPlugin (args[1]);

    // Resampling happens only when --rate differs from the file's rate; the input buffer is
    // replaced, so every later length is at the render rate.
    const double rate = options.rate.value_or (inputRate);
    if (std::abs (rate - inputRate) >= 1.0e-9)
        input = resample (input, inputRate, rate);

    const auto preparePlayback = [&] {
        // A file with more than two channels defaults to a stereo input bus.
        const int channelsIn = options.channelsIn.value_or (std::min (2, input.getNumChannels()));
        if (! plugin->setMainBusChannels (channelsIn, options.channelsOut))
            throw Failure ("the plug-in refuses " + std::to_string (channelsIn) + " input and "
                           + std::to_string (options.channelsOut) + " output channels");
        plugin->getPlayHead().setTempo (options.bpm);
        plugin->prepare (rate, options.block);
    };

    // A host that restores a project into a plug-in that already plays
    // (Ardour does) has it build its capture for the playing rate.
    if (options.prepareFirst)
        preparePlayback();

    // The order is state, then capture, then --set, then --set-normalised; each step can override
    // what the earlier ones set, so --set values win over a restored state.
    if (stateIn)
        plugin->setState (*stateIn);
    if (options.capture.isNotEmpty())
        loadCapture (*plugin, cwd.getChildFile (options.capture).getFullPathName());
    for (const auto& [id, text] : options.textValues)
        if (! plugin->setParameterFromText (id, text, error))
            throw Failure (error.toStdString());
    for (const auto& [id, value] : options.normalisedValues)
        if (! plugin->setParameterNormalised (id, value, error))
            throw Failure (error.toStdString());

    // Once prepared, what was given since reaches the plug-in with the blocks
    // of silence that let a capture settle.
    if (! options.prepareFirst)
        preparePlayback();
    if (options.prepareFirst || options.capture.isNotEmpty())
        letTheCaptureSettle (*plugin);
    // This single value both lengthens the render and is the offset cut from the start of the
    // result.
    const int latency = plugin->getLatency();

    // Every --set-at is checked before the render, applied during it.
    for (const auto& timed : options.timedValues)
        if (plugin->findParameter (timed.id) == nullptr)
            throw Failure ("no parameter \"" + timed.id.toStdString() + "\"");
    std::vector<bool> applied (options.timedValues.size(), false);
    juce::String timedError;
    // Applies, once each, every pending entry whose time in samples is at or before `start`. At
    // 48000 Hz, 0.5 s is 24000, so a block starting at 24000 applies it and one starting at 23552
    // does not; the 1e-6 slack absorbs rounding in seconds * rate. Errors are kept in timedError
    // rather than thrown inside render, and only the last one survives.
    const auto applyTimedValues = [&] (int start) {
        for (size_t i = 0; i < options.timedValues.size(); ++i)
            if (! applied[i] && (double) start >= options.timedValues[i].seconds * rate - 1.0e-6)
            {
                applied[i] = true;
                if (! plugin->setParameterFromText (options.timedValues[i].id, options.timedValues[i].text, error))
                    timedError = error;
            }
    };

    // Render the input, then enough silence to flush the latency and the tail.
    const int tail = (int) std::lround (options.tailSeconds * rate);
    const auto started = std::chrono::steady_clock::now();
    auto rendered = plugin->render (input, latency + tail, applyTimedValues);
    if (timedError.isNotEmpty())
        throw Failure (timedError.toStdString());
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    // The output is the input length plus the tail, copied from offset `latency`. With a latency
    // of 64 and 48000 input samples, rendered samples 64 to 48063 become output samples 0 to
    // 47999.
    juce::AudioBuffer<float> output (rendered.getNumChannels(), input.getNumSamples() + tail);
    for (int c = 0; c < output.getNumChannels(); ++c)
        output.copyFrom (c, 0, rendered, c, latency, output.getNumSamples());

    if (! writeWavFile (cwd.getChildFile (args[3]), output, rate, SampleFormat::float32, error))
        throw Failure (error.toStdString());

    if (options.stateOut.isNotEmpty())
    {
        // Taken after rendering, so the saved state includes the changes made by --set-at.
        const auto state = plugin->getState();
        const auto file = cwd.getChildFile (options.stateOut);
        if (! file.replaceWithData (state.getData(), state.getSize()))
            throw Failure ("cannot write " + file.getFullPathName().toStdString());
    }

    // The factor divides by the full rendered length, including the latency and tail padding,
    // while the peak covers only the trimmed output. For example, 2 s of processing for 10 s of
    // audio prints 0.200.
    const double audioSeconds = (double) rendered.getNumSamples() / rate;
    const double peak = peakDecibels (output);
    // Real-time factor as the benchmarks give it: processing time over audio time.
    std::printf ("latency %d samples, peak %.1f dBFS, real-time factor %.3f\n", latency, peak,
                 audioSeconds > 0.0 ? seconds / audioSeconds : 0.0);
    return 0;
}

int runDemo (const juce::StringArray& args)
{
    if (args.size() < 2)
        throw UsageError ("demo needs an output file");
    const auto options = parseOptions (args, 2, { "--rate" });
    const double rate = options.rate.value_or (48000.0);
    // The phrase is written as 24-bit integers, and --rate is the only option demo accepts.
    const auto phrase = makeDemoPhrase (rate);

    juce::String error;
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    if (! writeWavFile (file, phrase, rate, SampleFormat::int24, error))
        throw Failure (error.toStdString());
    std::printf ("demo phrase: %.1f s at %.0f Hz, peak %.1f dBFS -> %s\n", phrase.getNumSamples() / rate, rate,
                 peakDecibels (phrase), file.getFullPathName().toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        std::cout << usageText;
        // With no arguments the usage is shown as an error (status 2); an explicit help request
        // exits with 0.
        return args.isEmpty() ? 2 : 0;
    }

    try
    {
        // The message thread: the plug-in's asynchronous reports and the host's timers run on it.
        juce::ScopedJuceInitialiser_GUI juce;

        if (args[0] == "info")
            return runInfo (args);
        if (args[0] == "render")
            return runRender (args);
        if (args[0] == "demo")
            return runDemo (args);
        throw UsageError ("unknown command \"" + args[0].toStdString() + "\"");
    }
    catch (const UsageError& e)
    {
        // This handler must stay before the std::exception one: UsageError derives from
        // std::runtime_error, so otherwise that handler would catch it and exit with 1.
        std::cerr << "sumira-host: " << e.what() << "\n(sumira-host --help shows the usage)\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        // Failure and any other std::exception, such as std::bad_alloc, end with status 1.
        std::cerr << "sumira-host: error: " << e.what() << "\n";
        return 1;
    }
}
