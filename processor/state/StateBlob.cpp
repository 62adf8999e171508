#include "processor/state/StateBlob.h"

#include "capture/UntrustedText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <set>

namespace StateBlob
{
namespace
{
constexpr juce::uint32 binaryXmlMagic = 0x21324356; // "VC2!" read as a little-endian int
constexpr int headerSize = 8;                         // the magic, then the text's length

// The state is one element holding one element per parameter: some forty
// tags. JUCE's parser, and the tree made from what it parses, recurse once per
// level of nesting, so a blob of a few hundred kilobytes nested deep would
// overflow the host thread's stack; no more tags than this, no deeper nesting.
constexpr int maxTags = 256;

// Whether the text is shaped like the XML the plug-in writes: its one "<?" is
// the XML header at the very start, it holds no "<!" (a document type, a
// comment, a CDATA section), and it has at most maxTags tags. JUCE's parser
// loops for ever on a "<?" that it meets among an element's children, which
// it can reach by resuming after an error anywhere; counting every '<' bounds
// the nesting whatever the parser makes of the quotes around it.
bool isShapedLikeOurXml (const char* text, int length)
{
    int tags = 0;
    for (int i = 0; i < length; ++i)
    {
        if (text[i] != '<')
            continue;
        const char next = i + 1 < length ? text[i + 1] : 0;
        if (next == '!' || (next == '?' && i != 0) || ++tags > maxTags)
            return false;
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
    if (! olnam::isWellFormedUtf8 ({ text, (size_t) length }) || ! isShapedLikeOurXml (text, length))
        return nullptr;

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml != nullptr && repeatsAnAttribute (*xml))
        return nullptr;
    return xml;
}

double readNumber (const juce::var& value)
{
    return olnam::numberFromValue (value);
}
} // namespace StateBlob
