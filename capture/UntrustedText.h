#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string_view>

// Text made from bytes nobody vouches for: a capture file, a saved state, a
// folder listing, or an exception message that quotes any of them. JUCE 7's
// own UTF-8 decoding takes overlong forms (C0 92) for characters, counts a
// string short where one decodes to 0 and then writes past its allocation, so
// every such juce::String is built here, and only from well-formed UTF-8.
namespace olnam
{
// Well-formed UTF-8 (shortest forms only, no surrogates, nothing beyond
// U+10FFFF, no sequence cut short) without a zero byte.
bool isWellFormedUtf8 (std::string_view bytes) noexcept;

// The bytes as UTF-8 text: each ill-formed sequence (a stray or missing
// continuation byte, an overlong form, a surrogate, a code point beyond
// U+10FFFF, a sequence cut off at the end) becomes one U+FFFD per maximal
// ill-formed part. The text ends at the first zero byte, as a juce::String
// does.
juce::String textFromUtf8 (std::string_view bytes);

// A file's or a stream's bytes as text, read as juce::File::loadFileAsString
// does: UTF-16 after a byte-order mark of either order (a lone surrogate
// becomes U+FFFD), otherwise UTF-8 with or without its byte-order mark, as
// textFromUtf8 reads it.
juce::String textFromData (const void* data, std::size_t size);

// A saved value (from a state's text) as a number, read without JUCE's own
// conversion, whose exponent overflows an int on text like "1e3089998090".
// Numbers are taken as they are; text is read in the C locale: leading blanks
// and a '+' are skipped, text without a number reads as 0 (as JUCE reads it),
// and a number beyond double's range reads as NaN. Anything else (binary
// data, arrays) is NaN.
double numberFromValue (const juce::var& value);
} // namespace olnam
