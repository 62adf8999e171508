#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reading a saved-state blob from the host without trusting it: a damaged
// project file must be refused, never crash the host while it is parsed.
namespace StateBlob
{
// The XML of a blob in the form copyXmlToBinary writes ("VC2!", the text's
// length, the UTF-8 text, a terminating zero), or null when the blob is not
// exactly that: a wrong header, a declared length of 0 or beyond the bytes
// given, a zero byte inside the text, text that is not well-formed UTF-8 (an
// overlong form or a surrogate included), more tags than a state holds, a "<!"
// construct, or a "<?" other than the XML header. JUCE's parser reads past the
// end of invalid UTF-8, miscounts overlong forms, recurses once per nesting
// level and can loop for ever on a stray "<?", so nothing reaches it
// unchecked. XML with an attribute repeated in an element is refused too.
std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes);

// A saved value as a number, as olnam::numberFromValue reads it (the capture
// slot reads its own saved loudness the same way): numbers as they are, text
// by a parser that cannot overflow (JUCE's own conversion overflows an int on
// an exponent like 1e3089998090), text without a number as 0, a number beyond
// double's range as NaN, anything else (binary data, arrays) as NaN.
double readNumber (const juce::var& value);
} // namespace StateBlob
