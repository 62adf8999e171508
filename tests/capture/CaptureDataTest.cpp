#include "capture/CaptureData.h"
#include "capture/CaptureReader.h"
#include "support/AllocationCounter.h"
#include "support/CaptureDocuments.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace
{
// The encoded form made straight with zlib (compress2 writes a zlib stream with
// window bits 15, memory level 8 and the default strategy) and the framework's
// base-64 text form.
juce::String zlibReference (const void* bytes, size_t size, int level = 9)
{
    uLongf compressedSize = compressBound ((uLong) size);
    std::vector<Bytef> compressed (compressedSize);
    EXPECT_EQ (compress2 (compressed.data(), &compressedSize, (const Bytef*) bytes, (uLong) size, level), Z_OK);
    return juce::MemoryBlock (compressed.data(), compressedSize).toBase64Encoding();
}

juce::String zlibReference (const juce::String& text, int level = 9)
{
    return zlibReference (text.toRawUTF8(), text.getNumBytesAsUTF8(), level);
}

// The data read back the plain way, with the framework alone, as every build
// of the plug-in before this one reads it.
juce::String plainlyDecoded (const juce::String& data)
{
    juce::MemoryBlock compressed;
    if (! compressed.fromBase64Encoding (data))
        return {};
    juce::MemoryInputStream source (compressed, false);
    juce::GZIPDecompressorInputStream zlib (source);
    return zlib.readEntireStreamAsString();
}

juce::String spaces (juce::int64 count)
{
    return juce::String::repeatedString (" ", (int) count);
}
} // namespace

TEST (CaptureData, EncodesAsZlibInTheFrameworksBase64AndDecodesBackEitherWay)
{
    const juce::String texts[] = {
        juce::String (sumira_test::waveNetCapture ({ 1, 2, 4 }, 3, 2, 5).dump()),
        juce::String::fromUTF8 ("{\"metadata\": {\"name\": \"Überdrive – “Plexi” 🎸\"}}"),
        "x",
        // Compressed in many pieces.
        juce::String (sumira_test::linearCapture (sumira_test::random_values (150000, 3)).dump()),
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substring (0, 40));
        // Level 9 as the state has always carried it, level 1 for a save
        // that cannot wait: both read back by this build and by the plain
        // framework reading of earlier ones.
        for (const auto& [compression, level] : { std::pair { olnam::Compression::smallest, 9 },
                                                 std::pair { olnam::Compression::quick, 1 } })
        {
            SCOPED_TRACE (level);
            const auto data = olnam::encodeCaptureData (text, compression);
            EXPECT_EQ (data, zlibReference (text, level));
            EXPECT_TRUE (olnam::isWellFormedCaptureData (data));
            EXPECT_EQ (olnam::decodeCaptureData (data), text);
            EXPECT_EQ (plainlyDecoded (data), text);
        }
    }
    EXPECT_EQ (olnam::encodeCaptureData (texts[3], olnam::Compression::smallest, [] { return true; }), "")
        << "abandoned";
}

TEST (CaptureData, DataNotInTheEncodedFormDecodesToNothing)
{
    const auto good = olnam::encodeCaptureData ("{\"version\": \"0.5.4\"}");
    const int dot = good.indexOfChar ('.');
    const auto count = good.substring (0, dot), characters = good.substring (dot + 1);
    const juce::String notZlib = "not a zlib stream at all";

    struct Case
    {
        const char* what;
        juce::String data;
        bool wellFormed;
    };
    const Case cases[] = {
        { "a negative count", "-1.x", false },
        { "a count past 64 MiB", "67108865.x", false },
        { "a count past any integer", "99999999999999999999999.x", false },
        { "no count", "." + characters, false },
        { "no dot", count + characters, false },
        { "empty", {}, false },
        { "a sign", "+" + good, false },
        { "a character short", count + "." + characters.dropLastCharacters (1), false },
        { "a character over", good + "A", false },
        { "a character outside the alphabet", count + "." + characters.replaceSection (2, 1, "="), false },
        { "white space", count + ". " + characters.substring (1), false },
        { "not zlib", juce::MemoryBlock (notZlib.toRawUTF8(), notZlib.getNumBytesAsUTF8()).toBase64Encoding(), true },
        { "past 64 MiB once inflated", zlibReference (spaces (olnam::maxCaptureFileBytes + 1)), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (olnam::isWellFormedCaptureData (c.data), c.wellFormed);
        EXPECT_EQ (olnam::decodeCaptureData (c.data), "");
    }

    // Exactly 64 MiB of text is a capture's largest: it decodes.
    EXPECT_EQ (olnam::decodeCaptureData (zlibReference (spaces (olnam::maxCaptureFileBytes))).length(),
               olnam::maxCaptureFileBytes);
}

TEST (CaptureData, ACountThatWouldSizeABufferAllocatesNothing)
{
    // The framework would size a block from the count before reading a character.
    for (const juce::String data : { "-1.x", "4294967295.x", "67108865.AAAA" })
    {
        AllocationCounter counter;
        EXPECT_EQ (olnam::decodeCaptureData (data), "");
        EXPECT_EQ (counter.allocations(), 0u) << data;
    }
}
