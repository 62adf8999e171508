// The saved states of hostile capture text kept in tests/data/hostile-states
// (made by make-states.py there), through the bundle as a host restores them:
// three bytes whose parse error once overran the heap, and two states of 88 KB
// whose capture data inflates to just under 64 MiB, which took 2.4 GB and 16 s
// (22 million {} as weights) or 1.25 GB and 11 s (33 million zeros) before
// they were refused or played. Each is refused, the project keeps it as it
// was, and the host tool restoring it stays far inside those figures.

#include "HostedBundle.h"
#include "WavFiles.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

extern char** environ;

namespace
{
const char* const stateFiles[] = { "overlong-after-brace.xml", "empty-objects-bomb.xml", "zeros-bomb.xml" };

// Instrumented builds take several times the time and memory.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr long instrumentedFactor = 4;
#else
constexpr long instrumentedFactor = 1;
#endif

// The kept state's capture properties put into the plug-in's own state.
std::unique_ptr<juce::XmlElement> withCaptureOf (const juce::XmlElement& base, const char* file)
{
    const char* folder = std::getenv ("SUMIRA_TEST_DATA");
    EXPECT_NE (folder, nullptr) << "SUMIRA_TEST_DATA names the tests' data folder (ctest sets it)";
    const auto kept = juce::parseXML (juce::File (folder != nullptr ? folder : "/").getChildFile ("hostile-states").getChildFile (file));
    EXPECT_NE (kept, nullptr) << file;
    auto state = std::make_unique<juce::XmlElement> (base);
    if (kept != nullptr)
        for (int i = 0; i < kept->getNumAttributes(); ++i)
            state->setAttribute (kept->getAttributeName (i), kept->getAttributeValue (i));
    return state;
}

struct MeasuredRun
{
    int exitCode = -1;
    double seconds = 0.0;
    long peakMB = 0;
    std::string output;
};

// Runs a program to its end and measures it: wall time, and the most memory it held resident.
MeasuredRun runMeasured (const std::vector<std::string>& args, const juce::File& outputFile)
{
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back (const_cast<char*> (arg.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto outputPath = outputFile.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen (&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    MeasuredRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage {};
    if (wait4 (child, &status, 0, &usage) != child)
        return run;
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    run.peakMB = usage.ru_maxrss / 1024;
    run.output = outputFile.loadFileAsString().toStdString();
    return run;
}
} // namespace

TEST (HostileState, RefusedWithoutHarmAndKeptAsTheProjectSavedIt)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (48000.0, 256);
    const auto base = plugin->getPluginState();
    ASSERT_NE (base, nullptr);

    for (const auto* file : stateFiles)
    {
        SCOPED_TRACE (file);
        const auto hostile = withCaptureOf (*base, file);
        plugin->setPluginState (*hostile);
        auto block = makeNoise (2, 2048, 0.5f, 3);
        plugin->processInPlace (block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));

        // Unreadable data stays in the project until another capture is chosen.
        const auto saved = plugin->getPluginState();
        ASSERT_NE (saved, nullptr);
        for (const auto* property : { "namPath", "namName", "namData", "namLoudness" })
            EXPECT_EQ (saved->getStringAttribute (property, "(absent)"), hostile->getStringAttribute (property, "(absent)")) << property;
        plugin->setPluginState (*base);
    }
}

TEST (HostileState, TheHostToolRestoresEachWithinTimeAndMemory)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sumira-hostile", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto in = folder.getChildFile ("in.wav");
    juce::String error;
    ASSERT_TRUE (sumira::host::writeWavFile (in, makeNoise (1, 4800, 0.25f, 1), 48000.0, sumira::host::SampleFormat::float32, error))
        << error;

    // The host's own state file around each, as --state-out writes it.
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    const auto base = plugin->getPluginState();
    ASSERT_NE (base, nullptr);
    for (const auto* file : stateFiles)
    {
        SCOPED_TRACE (file);
        plugin->setPluginState (*withCaptureOf (*base, file));
        const auto stateFile = folder.getChildFile (juce::String (file) + ".state");
        ASSERT_TRUE (stateFile.replaceWithData (plugin->getState().getData(), plugin->getState().getSize()));

        const auto run = runMeasured ({ SUMIRA_HOST_TOOL, "render", SUMIRA_VST3_PATH, in.getFullPathName().toStdString(),
                                        folder.getChildFile ("out.wav").getFullPathName().toStdString(), "--state-in",
                                        stateFile.getFullPathName().toStdString() },
                                      folder.getChildFile ("output.txt"));
        EXPECT_EQ (run.exitCode, 0) << run.output;
        // Loading the bundle and rendering take most of it (about a second
        // and a few hundred MB); before, 11 s and 1.25 GB at least.
        EXPECT_LT (run.seconds, 30.0 * (double) instrumentedFactor) << run.output;
        EXPECT_LT (run.peakMB, 1000 * instrumentedFactor) << run.seconds << " s, " << run.output;
    }
    folder.deleteRecursively();
}
