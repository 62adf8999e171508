#pragma once

// Saved capture properties a project could carry that this build cannot play:
// damaged or hostile data, models it refuses, odd loudness figures, paths to
// things that are not capture files. Shared by the capture slot's tests (which
// see its messages) and the bundle's (which see what a host sees).

#include "support/CaptureDocuments.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace sumira_test
{
// Capture data as the plug-in saves it: the text compressed with zlib at level
// 9, in the framework's own base-64 form.
inline juce::String encodedCapture (const std::string& text)
{
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 9, 15);
        zlib.write (text.data(), text.size());
    }
    return compressed.getMemoryBlock().toBase64Encoding();
}

struct CraftedCaptureState
{
    std::string what;
    juce::var path, name, data, loudness; // void: the property is absent
    juce::String error;                   // the error the restore leaves
    bool plays = false;                   // a capture plays afterwards (none did before)
    bool writtenBackAsGiven = true;       // else a capture plays and its measured loudness replaces the saved one
};

// The parse error of an empty text: what data that does not decode leads to.
inline std::string emptyTextParseError()
{
    try
    {
        [[maybe_unused]] const auto parsed = nlohmann::json::parse ("");
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

// The saved states of hostile capture text kept in tests/data/hostile-states
// (make-states.py there writes them): three bytes whose parse error once
// overran the heap, and two decompression bombs of 88 KB whose text inflates
// to just under 64 MiB. Each is refused with its message.
inline std::vector<CraftedCaptureState> keptHostileStates()
{
    const juce::String unreadable = "The saved capture couldn't be read: Couldn't read the capture: ";
    const std::pair<const char*, juce::String> kept[] = {
        { "overlong-after-brace.xml",
          unreadable + "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing object key - "
              + "invalid literal; last read: '{" + juce::String::charToString (0xFFFD) + "'; expected string literal" },
        { "empty-objects-bomb.xml", unreadable + "[json.exception.type_error.302] type must be number, but is object" },
        { "zeros-bomb.xml", unreadable + "Model file holds more than 2228224 weights." },
    };
    const char* folder = std::getenv ("SUMIRA_TEST_DATA");
    if (folder == nullptr)
        ADD_FAILURE() << "SUMIRA_TEST_DATA names the tests' data folder (ctest sets it)";

    std::vector<CraftedCaptureState> states;
    for (const auto& [file, error] : kept)
    {
        const auto xml = juce::parseXML (juce::File (folder != nullptr ? folder : "/").getChildFile ("hostile-states").getChildFile (file));
        if (xml == nullptr)
        {
            ADD_FAILURE() << "cannot read " << file;
            continue;
        }
        states.push_back ({ file, xml->getStringAttribute ("namPath"), xml->getStringAttribute ("namName"),
                            xml->getStringAttribute ("namData"), xml->getStringAttribute ("namLoudness"), error });
    }
    return states;
}

// Makes what the states name in `folder` (a FIFO, a folder) and returns them.
inline std::vector<CraftedCaptureState> craftedCaptureStates (const juce::File& folder)
{
    const auto fifo = folder.getChildFile ("Pipe.nam").getFullPathName();
    mkfifo (fifo.toRawUTF8(), 0600);
    folder.getChildFile ("Folder.nam").createDirectory();

    const juce::String unreadable = "The saved capture couldn't be read: ";
    const juce::String undecodable = unreadable + "Couldn't read the capture: " + emptyTextParseError();
    const juce::String missing = "Couldn't find this capture on this computer. Load it again.";
    const juce::var saved = folder.getChildFile ("Saved.nam").getFullPathName();

    // A capture of an amp with its cabinet: a restore that called the
    // capture-loaded callback would switch Cab On off.
    auto withCabinet = linearCapture ({ 1.0f });
    withCabinet["metadata"] = { { "gear_type", "amp_cab" } };
    const juce::var good = encodedCapture (withCabinet.dump());
    const auto goodText = good.toString();
    const auto count = goodText.upToFirstOccurrenceOf (".", false, false);

    const auto dataState = [&] (std::string what, juce::var data, juce::String error) {
        return CraftedCaptureState { std::move (what), saved, "Saved", std::move (data), -20.5, std::move (error) };
    };
    const auto pathState = [&] (std::string what, juce::String path) {
        return CraftedCaptureState { std::move (what), path, "Named", {}, {}, missing };
    };
    const juce::String notZlib = "this is not a zlib stream";

    auto states = keptHostileStates();
    states.insert (states.end(), {
        dataState ("data with a count of -1", "-1.x", undecodable),
        dataState ("data with a huge count", "99999999999999999999.AAAA", undecodable),
        dataState ("data with characters outside the alphabet", count + ".!" + goodText.fromFirstOccurrenceOf (".", false, false).substring (1),
                   undecodable),
        dataState ("data that is not zlib",
                   juce::MemoryBlock (notZlib.toRawUTF8(), notZlib.getNumBytesAsUTF8()).toBase64Encoding(), undecodable),
        dataState ("data past 64 MiB once inflated", encodedCapture (std::string ((size_t) (64 << 20) + 1, ' ')),
                   undecodable),
        dataState ("a model with two outputs", encodedCapture (linearCapture ({ 1.0f }, 48000.0, 2).dump()),
                   unreadable + "Only mono captures are supported"),
        dataState ("an unknown architecture", encodedCapture (captureDocument ("Banana", nlohmann::json::object(), {}).dump()),
                   unreadable + "Couldn't read the capture: No config parser registered for architecture: Banana"),
        { "a loudness of -inf", saved, "Saved", good, "-inf", {}, true, false },
        { "a loudness of nan", saved, "Saved", good, "nan", {}, true, false },
        { "a loudness beyond any double", saved, "Saved", good, "1e3089998090", {}, true, false },
        { "a loudness with an exponent past int", saved, "Saved", good, "1e4294967306", {}, true, false },
        { "a loudness with a negative exponent past int", saved, "Saved", good, "-4e-4294967306", {}, true, false },
        pathState ("a path to a folder", folder.getChildFile ("Folder.nam").getFullPathName()),
        pathState ("a path to a device", "/dev/zero"),
        pathState ("a path to a FIFO", fifo),
        pathState ("a Windows path", "C:\\Captures\\Clean.nam"),
        pathState ("a path to a missing file", folder.getChildFile ("Gone.nam").getFullPathName()),
    });
    return states;
}
} // namespace sumira_test
