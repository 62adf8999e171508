// The saved states of hostile capture text kept in tests/data/hostile-states,
// restored by the host tool from its own state files: three bytes whose parse
// error once overran the heap and crashed the host, and two states of 88 KB
// whose capture data inflates to just under 64 MiB, which took 2.4 GB and 16 s
// (22 million {} as weights) or 1.25 GB and 11 s (33 million zeros) before
// they were refused. (CaptureState.CraftedCaptureStates... restores them in
// process too; the benchmark restoreHostileState gives the figures.)

#include "HostedBundle.h"
#include "WavFiles.h"
#include "support/CraftedCaptureStates.h"
#include "support/InstrumentedBuild.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace
{
// Instrumented builds take several times the time and memory.
constexpr long instrumentedFactor = sumira_test::instrumentedBuild ? 4 : 1;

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
    for (const auto& kept : sumira_test::keptHostileStates())
    {
        SCOPED_TRACE (kept.what);
        auto hostile = *base;
        for (const auto& [property, value] : { std::pair { "namPath", kept.path }, { "namName", kept.name },
                                               { "namData", kept.data }, { "namLoudness", kept.loudness } })
            hostile.setAttribute (property, value.toString());
        plugin->setPluginState (hostile);
        const auto stateFile = folder.getChildFile (kept.what + ".state");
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
