#include "capture/UntrustedText.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace olnam
{
namespace
{
constexpr char replacementCharacter[] = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// The length of the well-formed sequence that starts at `at` (1 to 4 bytes),
// or, negated, the length of the ill-formed part there that one U+FFFD
// replaces: the lead byte and the continuation bytes that still fitted it.
// Zero bytes are the caller's; `at` is before `end`.
int sequenceLength (const std::uint8_t* at, const std::uint8_t* end) noexcept
{
    const unsigned lead = at[0];
    if (lead < 0x80)
        return 1;

    // The second byte's range narrows for the leads that could otherwise start
    // an overlong form (E0, F0), a surrogate (ED) or pass U+10FFFF (F4).
    int length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return -1; // a continuation byte, C0, C1 (overlong leads) or F5 to FF
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;

    for (int i = 1; i < length; ++i)
    {
        if (at + i == end || at[i] < low || at[i] > high)
            return -i;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// Whether eight bytes are all ASCII and none is zero.
bool isPlainAscii (const std::uint8_t* at) noexcept
{
    std::uint64_t word;
    std::memcpy (&word, at, sizeof (word));
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    return ((word | (word - ones)) & highs) == 0;
}

// The end of the leading part of [begin, end) that is well-formed and holds no zero byte.
const std::uint8_t* endOfWellFormed (const std::uint8_t* begin, const std::uint8_t* end) noexcept
{
    auto* at = begin;
    while (at != end && *at != 0)
    {
        if (end - at >= 8 && isPlainAscii (at))
        {
            at += 8; // the usual text, eight bytes at a time
            continue;
        }
        if (*at < 0x80)
        {
            ++at;
            continue;
        }
        const int length = sequenceLength (at, end);
        if (length < 0)
            break;
        at += length;
    }
    return at;
}

// Bytes known to be well-formed UTF-8 without a zero: juce::String copies them
// as they are, without decoding them.
juce::String fromWellFormed (const char* begin, const char* end)
{
    return juce::String (juce::CharPointer_UTF8 (begin), juce::CharPointer_UTF8 (end));
}

void appendUtf8 (std::string& text, std::uint32_t c)
{
    if (c < 0x80)
    {
        text.push_back ((char) c);
    }
    else if (c < 0x800)
    {
        text.push_back ((char) (0xC0 | (c >> 6)));
        text.push_back ((char) (0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        text.push_back ((char) (0xE0 | (c >> 12)));
        text.push_back ((char) (0x80 | ((c >> 6) & 0x3F)));
        text.push_back ((char) (0x80 | (c & 0x3F)));
    }
    else
    {
        text.push_back ((char) (0xF0 | (c >> 18)));
        text.push_back ((char) (0x80 | ((c >> 12) & 0x3F)));
        text.push_back ((char) (0x80 | ((c >> 6) & 0x3F)));
        text.push_back ((char) (0x80 | (c & 0x3F)));
    }
}

// Parses the longest number at the start of [begin, end) in the C locale
// whatever the host's locale, without undefined behaviour on any text.
double parseNumber (const char* begin, const char* end)
{
    while (begin != end && (*begin == ' ' || *begin == '\t' || *begin == '\r' || *begin == '\n'))
        ++begin;
    if (begin != end && *begin == '+')
        ++begin;

    double value = 0.0;
    const auto [rest, error] = std::from_chars (begin, end, value);
    if (error == std::errc::invalid_argument)
        return 0.0;
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<double>::quiet_NaN();
    juce::ignoreUnused (rest);
    return value;
}

// UTF-16 code units after a byte-order mark, re-encoded as UTF-8: pairs of
// surrogates join, a lone one becomes U+FFFD, a zero unit ends the text and an
// odd last byte is ignored.
juce::String textFromUtf16 (const std::uint8_t* units, std::size_t count, bool bigEndian)
{
    const auto unit = [&] (std::size_t i) -> std::uint32_t {
        const std::uint32_t first = units[2 * i], second = units[2 * i + 1];
        return bigEndian ? (first << 8 | second) : (second << 8 | first);
    };

    std::string text;
    text.reserve (count);
    for (std::size_t i = 0; i < count; ++i)
    {
        std::uint32_t c = unit (i);
        if (c == 0)
            break;
        if (c >= 0xD800 && c <= 0xDFFF)
        {
            const bool paired = c <= 0xDBFF && i + 1 < count && unit (i + 1) >= 0xDC00 && unit (i + 1) <= 0xDFFF;
            if (paired)
                c = 0x10000 + ((c - 0xD800) << 10) + (unit (++i) - 0xDC00);
            else
                c = 0xFFFD;
        }
        appendUtf8 (text, c);
    }
    return fromWellFormed (text.data(), text.data() + text.size());
}
} // namespace

bool isWellFormedUtf8 (std::string_view bytes) noexcept
{
    const auto* begin = reinterpret_cast<const std::uint8_t*> (bytes.data());
    const auto* end = begin + bytes.size();
    return endOfWellFormed (begin, end) == end;
}

juce::String textFromUtf8 (std::string_view bytes)
{
    const auto* begin = reinterpret_cast<const std::uint8_t*> (bytes.data());
    const auto* end = begin + bytes.size();
    const auto* at = endOfWellFormed (begin, end);
    if (at == end || *at == 0)
        return fromWellFormed (bytes.data(), reinterpret_cast<const char*> (at)); // the usual case: no copy

    std::string repaired (bytes.data(), reinterpret_cast<const char*> (at));
    while (at != end && *at != 0)
    {
        const int length = sequenceLength (at, end);
        if (length > 0)
            repaired.append (reinterpret_cast<const char*> (at), (std::size_t) length);
        else
            repaired += replacementCharacter;
        at += length > 0 ? length : -length;
    }
    return fromWellFormed (repaired.data(), repaired.data() + repaired.size());
}

double numberFromValue (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString();
        const auto* utf8 = text.toRawUTF8();
        return parseNumber (utf8, utf8 + std::strlen (utf8));
    }
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return (double) value;
    return std::numeric_limits<double>::quiet_NaN();
}

juce::String textFromData (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    if (bytes == nullptr || size == 0)
        return {};

    if (size >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)))
        return textFromUtf16 (bytes + 2, (size - 2) / 2, bytes[0] == 0xFE);

    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return textFromUtf8 ({ reinterpret_cast<const char*> (bytes) + 3, size - 3 });
    return textFromUtf8 ({ reinterpret_cast<const char*> (bytes), size });
}
} // namespace olnam
