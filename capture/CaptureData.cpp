#include "capture/CaptureData.h"

#include "capture/CaptureReader.h"
#include "capture/UntrustedText.h"
#include "nam/dsp.h"

#include <algorithm>

namespace olnam
{
namespace
{
constexpr int zlibWindowBits = 15;
// Compressed in pieces this large, so a stop request is seen between them
// (zlib's output does not depend on how its input is cut).
constexpr int encodePiece = 1 << 18;
constexpr int inflatePiece = 1 << 16;

// The alphabet of juce::MemoryBlock::toBase64Encoding.
bool isEncodingCharacter (juce::juce_wchar c) noexcept
{
    return c == '.' || c == '+' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
} // namespace

juce::String encodeCaptureData (const juce::String& text, Compression compression, const std::function<bool()>& abandon)
{
    juce::MemoryOutputStream compressed;
    {
        const int level = compression == Compression::smallest ? 9 : 1;
        juce::GZIPCompressorOutputStream zlib (compressed, level, zlibWindowBits);
        const char* bytes = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();
        for (size_t done = 0; done < size; done += (size_t) encodePiece)
        {
            if (nam::stop_requested() || (abandon && abandon()))
                return {};
            if (! zlib.write (bytes + done, std::min ((size_t) encodePiece, size - done)))
                return {};
        }
    }
    return compressed.getMemoryBlock().toBase64Encoding();
}

bool isWellFormedCaptureData (const juce::String& data) noexcept
{
    auto c = data.getCharPointer();

    // The byte count: decimal digits only (no sign), at most the largest capture.
    juce::int64 count = 0;
    const auto start = c;
    for (; c.isDigit(); ++c)
    {
        count = count * 10 + (*c - '0');
        if (count > maxCaptureFileBytes)
            return false;
    }
    if (c == start || *c != '.')
        return false;
    ++c;

    // Six bits per character, exactly enough for the count.
    const juce::int64 expectedCharacters = (count * 8 + 5) / 6;
    juce::int64 characters = 0;
    for (; ! c.isEmpty(); ++c)
    {
        if (! isEncodingCharacter (*c) || ++characters > expectedCharacters)
            return false;
    }
    return characters == expectedCharacters;
}

juce::String decodeCaptureData (const juce::String& data)
{
    if (! isWellFormedCaptureData (data))
        return {};

    juce::MemoryBlock compressed;
    if (! compressed.fromBase64Encoding (data))
        return {};

    // Inflated straight into a block that doubles as it fills (a memory
    // stream grows by a megabyte at a time, copying all it holds each time:
    // seconds for 64 MiB); its unused end is never touched.
    juce::MemoryInputStream source (compressed, false);
    juce::GZIPDecompressorInputStream zlib (source);
    juce::MemoryBlock text ((size_t) inflatePiece);
    size_t size = 0;
    for (;;)
    {
        if (size + inflatePiece > text.getSize())
            text.setSize (2 * text.getSize());
        const int got = zlib.read (static_cast<char*> (text.getData()) + size, inflatePiece);
        if (got <= 0)
            break;
        size += (size_t) got;
        if ((juce::int64) size > maxCaptureFileBytes)
            return {};
    }
    return textFromData (text.getData(), size);
}
} // namespace olnam
