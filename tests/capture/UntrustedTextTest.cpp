/*
 * Checks that untrusted bytes become well-formed text. textFromUtf8 replaces ill-formed UTF-8 with
 * U+FFFD and stops at a zero byte, isWellFormedUtf8 must agree with it, and textFromData reads
 * UTF-8 or either UTF-16 byte order by its byte order mark. Each test runs a table of cases and
 * compares the result's UTF-8 bytes with the expected bytes.
 */
#include "capture/UntrustedText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// U+FFFD, what each ill-formed part becomes.
const std::string fffd = "\xEF\xBF\xBD";

// Copies exactly getNumBytesAsUTF8 bytes, so a missing or extra byte in the result fails the
// comparison.
std::string bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

struct Case
{
    const char* what;
    std::string bytes, text; // given, and the text's UTF-8
};
} // namespace

TEST (UntrustedText, IllFormedUtf8BecomesReplacementCharacters)
{
    // A case whose expected text equals its bytes must pass through unchanged; the others fix how
    // many replacement characters each ill-formed sequence yields.
    const Case cases[] = {
        { "ASCII", "{\"a\": 1}", "{\"a\": 1}" },
        { "two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB8", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB8" },
        { "the extremes", "\x7F \xC2\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF", "\x7F \xC2\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF" },
        { "overlong after a brace", "{\xC0\x92", "{" + fffd + fffd },
        { "overlong zero", "a\xC0\x80z", "a" + fffd + fffd + "z" },
        { "overlong in three bytes", "\xE0\x80\xAF", fffd + fffd + fffd },
        { "overlong in four bytes", "\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd },
        { "a surrogate", "\xED\xA0\x80!", fffd + fffd + fffd + "!" },
        { "beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd },
        { "bytes never used", "\xF5\xFE\xFF", fffd + fffd + fffd },
        { "a lone continuation byte", "1\x80" "2", "1" + fffd + "2" },
        { "three bytes cut short by a quote", "'\xE2\x82'", "'" + fffd + "'" },
        { "four bytes cut short at the end", "x\xF0\x9F\x8E", "x" + fffd },
        { "a lead byte at the end", "}\xC3", "}" + fffd },
        { "ends at a zero byte", std::string ("ab\0\xC0\x80", 5), "ab" },
        { "empty", "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (bytesOf (olnam::textFromUtf8 (c.bytes)), c.text);
        // Input counts as well formed only if decoding leaves it unchanged and it holds no zero
        // byte, so "ends at a zero byte" expects false.
        EXPECT_EQ (olnam::isWellFormedUtf8 (c.bytes), c.bytes == c.text && c.bytes.find ('\0') == std::string::npos);
    }
}

TEST (UntrustedText, FileDataIsReadByItsByteOrderMark)
{
    const Case cases[] = {
        { "UTF-8 without a mark", "{\"\xC3\xA9\"}", "{\"\xC3\xA9\"}" },
        { "UTF-8 after its mark", "\xEF\xBB\xBF{}", "{}" },
        { "UTF-8 with an overlong form", "\xEF\xBB\xBF{\xC0\x92", "{" + fffd + fffd },
        { "UTF-16 little-endian", std::string ("\xFF\xFE{\0\xE9\0}\0", 8), "{\xC3\xA9}" },
        { "UTF-16 big-endian, a pair", std::string ("\xFE\xFF\xD8\x3C\xDF\xB8", 6), "\xF0\x9F\x8E\xB8" },
        { "UTF-16, a lone high surrogate", std::string ("\xFF\xFE\x3C\xD8x\0", 6), fffd + "x" },
        { "UTF-16, a lone low surrogate at the end", std::string ("\xFF\xFEx\0\xB8\xDF", 6), "x" + fffd },
        { "UTF-16, an odd last byte", std::string ("\xFF\xFEx\0y", 5), "x" },
        { "UTF-16, ends at a zero unit", std::string ("\xFF\xFEx\0\0\0y\0", 8), "x" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The pointer and byte count carry the embedded zero bytes of the UTF-16 cases through to
        // the decoder, so they do not cut the string short.
        EXPECT_EQ (bytesOf (olnam::textFromData (c.bytes.data(), c.bytes.size())), c.text);
    }
    // A null pointer with zero length must give an empty string.
    EXPECT_EQ (olnam::textFromData (nullptr, 0), juce::String());
}
