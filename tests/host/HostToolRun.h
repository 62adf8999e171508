#pragma once

#include <juce_core/juce_core.h>

// Runs the project's host tool (sumira-host) with these arguments, as a
// shell would, and collects what it prints.
struct HostToolResult
{
    int exitCode = -1; // -1: it did not start or did not finish within a minute
    juce::String output;
};

inline HostToolResult runHostTool (const juce::StringArray& args)
{
    juce::StringArray command { SUMIRA_HOST_TOOL };
    command.addArray (args);
    juce::ChildProcess process;
    HostToolResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (60000))
        result.exitCode = (int) process.getExitCode();
    return result;
}
