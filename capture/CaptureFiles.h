#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Which paths name capture files on this computer, and the captures of a
// folder in the order the previous and next buttons step through them.
// Paths come from saved projects, the user and folder listings: only regular
// files count (folders, devices and pipes never do), and a path that is not
// absolute here never becomes a juce::File.
namespace olnam
{
// An absolute path on this system. A path with a leading '~' is not: the
// framework would read it relative to the home folder, the file system
// relative to the working folder.
bool isLocalAbsolutePath (const juce::String& path);

// An absolute path naming an existing regular file (or a link to one).
bool isRegularFile (const juce::String& path);

// Whether two full paths name the same file, as this system compares names
// (exactly where file names are case-sensitive).
bool isSamePath (const juce::String& a, const juce::String& b);

// The full paths of the regular files in `file`'s folder whose names end in
// ".nam" in any letter case (hidden files included, not recursive), in
// stepping order; empty when the folder does not exist.
juce::StringArray listCaptureFiles (const juce::File& file);

// Stepping order: file names in natural order ignoring case (a name ending in
// 2 before the same name ending in 10), names equal that way by their exact text.
bool compareCaptureFileNames (const juce::String& a, const juce::String& b);

// The capture `steps` places after `file` in its folder (before it when
// negative), wrapping around at either end: 1 is the next, -1 the previous.
// A file that is not one of the folder's captures stands just before the
// first capture when stepping forward and just after the last when stepping
// back, so 1 gives the first and -1 the last. Empty when the folder holds no
// capture.
juce::String neighbourCapture (const juce::File& file, int steps);

// Test seam: called on the querying thread with the path before each
// file-system query above (a file's stat, a folder's listing), so a test can
// make one slow. Set and reset it only while no other thread queries.
void setFileQueryProbeForTesting (std::function<void (const juce::String& path)> probe);
} // namespace olnam
