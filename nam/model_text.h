#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/linear_dispatch.h"

namespace nam
{
// Reading a model file's text into the document build_model takes, in bounded
// memory and time whatever the text holds. A plain parse would turn each of a
// file's numbers into a JSON value of its own (16 bytes and more, against 4
// for the float it becomes), so that a 64 MiB file of 33 million zeros, or of
// 22 million empty objects, took gigabytes before anything could refuse it.

// Most weights one document may hold, nested models' included: two Linear
// models of the most taps and output channels allowed, and a hundred times the
// weights of any network that could run in real time. A 64 MiB file could hold
// 2^25; reading them takes a second or more.
inline constexpr std::int64_t max_model_weights = 2 * (linear::max_linear_taps + DSP::max_channels);

// Most values (objects, arrays, keys, strings, numbers, literals) a document
// may hold outside its weights lists, and most bytes their keys and strings
// may take together: a real file's configuration and metadata hold hundreds of
// values and a few kilobytes.
inline constexpr std::int64_t max_document_values = std::int64_t { 1 } << 18;
inline constexpr std::int64_t max_document_text_bytes = std::int64_t { 1 } << 22;

// The longest number a document may write: a double needs 25 characters at most.
inline constexpr std::int64_t max_number_characters = 1024;

// Parses a model file's text as nlohmann json's parser does (the same syntax
// errors, the same messages), except that every "weights" member (of the
// document or of a model nested in it; metadata is left as it is) that is an
// array is read straight into floats, kept packed in the document (see
// is_packed_weights). Refuses, as soon as the text shows it:
// - a weights list element that is not a number (or a boolean, which counts as
//   0 or 1) with the library's type error ("type must be number, but is ..."),
// - more weights than max_model_weights,
// - more values or text outside the weights than the limits above,
// - nesting deeper than max_document_depth,
// - a string longer than max_document_text_bytes or a number longer than
//   max_number_characters, before the library's reader has held it: it holds
//   a token twice over while reading it, and quotes a number it cannot read
//   whole in its message (a 60 MB number took 5 s and 360 MB to refuse).
// Throws load_stopped when the thread's stop request is raised.
nlohmann::json parse_model_text (std::string_view text);

// Whether a value is a weights list as parse_model_text packs it, and its
// floats. read_weights takes either form.
bool is_packed_weights (const nlohmann::json& value) noexcept;
std::vector<float> unpack_weights (const nlohmann::json& value);
} // namespace nam
