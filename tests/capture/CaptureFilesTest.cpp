#include "CaptureTestSupport.h"
#include "capture/CaptureFiles.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

using namespace capturetest;

namespace
{
juce::StringArray fileNames (const juce::StringArray& paths)
{
    juce::StringArray names;
    for (const auto& path : paths)
        names.add (juce::File (path).getFileName());
    return names;
}
} // namespace

TEST (CaptureFiles, AFolderListsItsRegularNamFilesInSteppingOrder)
{
    // Hidden files count; ".nam" in any case; numbers compare by value; names
    // equal but for case keep one fixed order; other extensions, folders and
    // pipes named like captures do not count.
    ScratchFolder scratch;
    for (const auto* name : { "Amp 10.nam", "Amp 2.nam", "Amp 1.nam", ".hidden.nam", "amp 3.NAM", "tone.nam",
                              "Tone.nam", "Amp 4.wav", "notes.txt", "nam" })
        scratch.write (name, std::string ("{}"));
    scratch.file ("Folder.nam").createDirectory();
    ASSERT_EQ (mkfifo (scratch.file ("Pipe.nam").getFullPathName().toRawUTF8(), 0600), 0);

    const auto listed = olnam::listCaptureFiles (scratch.file ("Amp 1.nam"));
    const juce::StringArray expected { ".hidden.nam", "Amp 1.nam", "Amp 2.nam", "amp 3.NAM",
                                       "Amp 10.nam",  "Tone.nam",  "tone.nam" };
    EXPECT_EQ (fileNames (listed), expected);
    for (const auto& path : listed)
        EXPECT_EQ (juce::File (path).getParentDirectory(), scratch.folder) << path;

    // Any file of the folder (listed or not, existing or not) lists the same.
    EXPECT_EQ (olnam::listCaptureFiles (scratch.file ("Amp 4.wav")), listed);
    EXPECT_EQ (olnam::listCaptureFiles (scratch.file ("gone.nam")), listed);
    EXPECT_TRUE (olnam::listCaptureFiles (scratch.file ("no folder").getChildFile ("a.nam")).isEmpty());

    struct Case
    {
        const char* from;
        int direction;
        const char* to; // empty: nothing to step to
    };
    const Case cases[] = {
        { "Amp 1.nam", +1, "Amp 2.nam" },   { "Amp 2.nam", +1, "amp 3.NAM" },  { "amp 3.NAM", +1, "Amp 10.nam" },
        { "Amp 10.nam", +1, "Tone.nam" },   { "Tone.nam", +1, "tone.nam" },    { "tone.nam", +1, ".hidden.nam" },
        { ".hidden.nam", -1, "tone.nam" },  { "Amp 10.nam", -1, "amp 3.NAM" }, { "Amp 1.nam", -1, ".hidden.nam" },
        // Not one of the folder's captures: the first, or the last.
        { "Amp 4.wav", +1, ".hidden.nam" }, { "Amp 4.wav", -1, "tone.nam" },   { "gone.nam", +1, ".hidden.nam" },
        // Names differ only in case: only the exact one is the current capture.
        { "AMP 1.nam", +1, ".hidden.nam" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + (c.direction > 0 ? " next" : " previous"));
        EXPECT_EQ (olnam::neighbourCapture (scratch.file (c.from), c.direction), scratch.file (c.to).getFullPathName());
    }
}

TEST (CaptureFiles, NamesThatAreNotWellFormedUtf8AreNotListed)
{
    // Anyone can give a file such a name; JUCE's own folder listing overran
    // the heap turning an overlong form in one into text. None names a file a
    // juce::File could open again.
    ScratchFolder scratch;
    scratch.write ("Amp.nam", std::string ("{}"));
    const auto folder = scratch.folder.getFullPathName().toStdString();
    const std::string names[] = { "\xC0\x80" "Amp.nam", "Amp \xC0\xAE.nam", "Amp \xED\xA0\x80.nam", "Amp \xE2\x82.nam", "\xFF.nam" };
    for (const auto& name : names)
        ASSERT_TRUE (std::ofstream (folder + "/" + name).good()) << name;

    EXPECT_EQ (fileNames (olnam::listCaptureFiles (scratch.file ("Amp.nam"))), juce::StringArray { "Amp.nam" });
    EXPECT_EQ (olnam::neighbourCapture (scratch.file ("Amp.nam"), +1), scratch.file ("Amp.nam").getFullPathName());

    // Removed here: the scratch folder's own clean-up lists with the framework.
    for (const auto& name : names)
        EXPECT_EQ (std::remove ((folder + "/" + name).c_str()), 0) << name;
}

TEST (CaptureFiles, OnlyLocalAbsolutePathsToRegularFilesAreFiles)
{
    ScratchFolder scratch;
    const auto capture = scratch.write ("A.nam", std::string ("{}"));
    scratch.file ("Folder.nam").createDirectory();
    const auto fifo = scratch.file ("Pipe.nam").getFullPathName();
    ASSERT_EQ (mkfifo (fifo.toRawUTF8(), 0600), 0);
    const auto link = scratch.file ("Link.nam");
    ASSERT_TRUE (juce::File (capture).createSymbolicLink (link, true));

    struct Case
    {
        const char* what;
        juce::String path;
        bool isFile;
    };
    const Case cases[] = {
        { "a regular file", capture, true },
        { "a link to one", link.getFullPathName(), true },
        { "a folder", scratch.file ("Folder.nam").getFullPathName(), false },
        { "a FIFO", fifo, false },
        { "a device", "/dev/zero", false },
        { "a missing file", scratch.file ("B.nam").getFullPathName(), false },
        { "a relative path", "A.nam", false },
        { "a Windows path", "C:\\Captures\\A.nam", false },
        { "the home folder's '~'", "~/A.nam", false },
        { "empty", {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (olnam::isRegularFile (c.path), c.isFile) << c.what;
}
