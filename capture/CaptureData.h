#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The capture's text as the saved state carries it: its UTF-8 bytes compressed
// as a zlib stream (window bits 15, memory level 8, default strategy; level 9,
// or level 1 where a save cannot wait), written in the framework's own base-64
// text form (juce::MemoryBlock::toBase64Encoding: the byte count in decimal, a
// '.', then one character of its own alphabet per six bits). Any level
// inflates alike, so every build reads what any other wrote.
namespace olnam
{
enum class Compression
{
    smallest, // level 9: for text compressed off the host's threads (the loader)
    quick     // level 1: for a save that finds the text not compressed yet
};

// Encodes a capture's text. Compressing a large capture takes a while (seconds
// at level 9 for a few megabytes): a thread whose stop request is raised
// (nam::ScopedStopFlag), or whose `abandon` answers true between pieces, gets
// an empty result early.
juce::String encodeCaptureData (const juce::String& text, Compression compression = Compression::smallest,
                                const std::function<bool()>& abandon = {});

// The text back, or empty when the data is not that form. Saved states are
// outside input: the form is checked before anything is sized from it (the
// byte count within 64 MiB, exactly as many characters as the count implies,
// only characters of the alphabet), and inflating stops past 64 MiB of text.
// The inflated bytes become text as a file's do (olnam::textFromData).
juce::String decodeCaptureData (const juce::String& data);

// Whether data has the encoded form: what decodeCaptureData checks before it
// decodes. Allocates nothing.
bool isWellFormedCaptureData (const juce::String& data) noexcept;
} // namespace olnam
