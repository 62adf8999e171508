#include "capture/CaptureFiles.h"

#include "capture/UntrustedText.h"
#include "nam/dsp.h"

#include <filesystem>
#include <list>

namespace olnam
{
namespace
{
std::function<void (const juce::String&)>& fileQueryProbe()
{
    static std::function<void (const juce::String&)> probe;
    return probe;
}

void beforeFileQuery (const juce::String& path)
{
    if (const auto& probe = fileQueryProbe())
        probe (path);
}
} // namespace

void setFileQueryProbeForTesting (std::function<void (const juce::String& path)> probe)
{
    fileQueryProbe() = std::move (probe);
}

bool isLocalAbsolutePath (const juce::String& path)
{
    return path.isNotEmpty() && ! path.startsWithChar ('~') && juce::File::isAbsolutePath (path);
}

bool isRegularFile (const juce::String& path)
{
    if (! isLocalAbsolutePath (path))
        return false;

    beforeFileQuery (path);
    // The same name the framework opens: juce::File tidies the path first.
    std::error_code error;
    const auto fullPath = juce::File (path).getFullPathName().toStdString();
    return std::filesystem::is_regular_file (std::filesystem::path (fullPath), error) && ! error;
}

bool isSamePath (const juce::String& a, const juce::String& b)
{
    return juce::File::areFileNamesCaseSensitive() ? a == b : a.equalsIgnoreCase (b);
}

bool compareCaptureFileNames (const juce::String& a, const juce::String& b)
{
    const auto nameA = juce::File (a).getFileName(), nameB = juce::File (b).getFileName();
    if (const int order = nameA.compareNatural (nameB, false); order != 0)
        return order < 0;
    // Names that differ only in case (or in leading zeros): a fixed order all the same.
    return nameA.compare (nameB) < 0;
}

juce::StringArray listCaptureFiles (const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    beforeFileQuery (folder.getFullPathName());
    if (! folder.isDirectory())
        return {};

    // Every entry, matched here rather than by a wildcard, whose case rules
    // differ between systems and kinds of iteration. Listed by the standard
    // library: the framework's listing decodes each name with its own UTF-8
    // reading, which a name holding an overlong form (any file anyone can
    // create) overruns. A name that is not well-formed UTF-8 is no path a
    // juce::File could open again: it is passed over.
    std::list<juce::String> captures;
    std::error_code error;
    for (std::filesystem::directory_iterator entry (folder.getFullPathName().toStdString(), error), end;
         ! error && entry != end; entry.increment (error))
    {
        // A huge folder listed on a thread being stopped (the loader's, for a step) ends here.
        if (nam::stop_requested())
            return {};
        const auto name = entry->path().filename().native();
        if (! isWellFormedUtf8 (name))
            continue;
        const auto path = folder.getChildFile (textFromUtf8 (name)).getFullPathName();
        if (path.endsWithIgnoreCase (".nam") && isRegularFile (path))
            captures.push_back (path);
    }

    // A merge of list nodes: it stays within the list whatever odd names do to
    // the natural order's consistency.
    captures.sort (compareCaptureFileNames);

    juce::StringArray paths;
    for (const auto& path : captures)
        paths.add (path);
    return paths;
}

juce::String neighbourCapture (const juce::File& file, int steps)
{
    const auto captures = listCaptureFiles (file);
    const int n = captures.size();
    if (n == 0)
        return {};

    const auto path = file.getFullPathName();
    int from = steps >= 0 ? -1 : n; // a file that is not a capture of the folder
    for (int i = 0; i < n; ++i)
        if (isSamePath (captures[i], path))
        {
            from = i;
            break;
        }

    const int index = (int) (((std::int64_t) from + steps) % n);
    return captures[index < 0 ? index + n : index];
}
} // namespace olnam
