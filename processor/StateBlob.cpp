#include "processor/StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>

namespace StateBlob
{
namespace
{
constexpr juce::uint32 binaryXmlMagic = 0x21324356; // "VC2!" read as a little-endian int
constexpr int headerSize = 8;                         // the magic, then the text's length

// The state is one element of parameter elements; JUCE's parser and the tree
// built from it recurse once per level, so a deeply nested blob (a few hundred
// kilobytes) would overflow the host thread's stack.
constexpr int maxElementDepth = 32;

// Whether the text is a plain tree of elements, as the plug-in writes it: the
// elements nest no deeper than maxElementDepth, counted the way the parser
// meets them (a '<' opens an element unless it closes one or starts a
// processing instruction; a tag ending in "/>" closes itself; quoted attribute
// values are skipped), and the text holds no "<!" (a document type, a comment,
// a CDATA section), whose insides the count could not follow, and no "<?"
// inside an element, where JUCE's parser loops for ever on one that text
// follows. A processing instruction before the root, like the XML header,
// is fine.
bool isPlainElementTree (const char* text, int length)
{
    int depth = 0;
    bool inTag = false, closingTag = false;
    char quote = 0;
    for (int i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (inTag)
        {
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
            {
                inTag = false;
                if (! closingTag && text[i - 1] == '/')
                    --depth;
            }
        }
        else if (c == '<')
        {
            const char next = i + 1 < length ? text[i + 1] : 0;
            if (next == '!' || (next == '?' && depth > 0))
                return false;
            inTag = true;
            closingTag = next == '/' || next == '?';
            if (next == '/')
                --depth;
            else if (next != '?' && ++depth > maxElementDepth)
                return false;
        }
    }
    return true;
}

// XML allows an attribute once per element; JUCE's parser keeps every copy,
// and the tree made from it would save them all, so that the project read back
// is not the one saved. Such a blob is not well-formed XML: it is refused.
bool repeatsAnAttribute (const juce::XmlElement& element)
{
    std::set<juce::String> names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (! names.insert (element.getAttributeName (i)).second)
            return true;
    for (const auto* child : element.getChildIterator())
        if (repeatsAnAttribute (*child))
            return true;
    return false;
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
} // namespace

std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerSize)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return nullptr;

    const auto declared = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declared == 0 || declared > (juce::uint32) (sizeInBytes - headerSize))
        return nullptr;

    const auto* text = bytes + headerSize;
    const auto length = (int) declared;
    if (std::memchr (text, 0, (size_t) length) != nullptr || ! juce::CharPointer_UTF8::isValidString (text, length)
        || ! isPlainElementTree (text, length))
        return nullptr;

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml != nullptr && repeatsAnAttribute (*xml))
        return nullptr;
    return xml;
}

double readNumber (const juce::var& value)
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
} // namespace StateBlob
