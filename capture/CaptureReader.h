#pragma once

#include "capture/LoadedCapture.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

// Reading a .nam capture into a playable record. Both reading functions run on
// the calling thread (a background loader, or the host's thread restoring state
// or changing the rate), may take seconds, share nothing and never throw: a
// failure is a null result with its message in `error` (written on failure only).
// A read whose thread raises its stop request (nam::ScopedStopFlag) ends early
// with a null result and leaves `error` alone.
namespace olnam
{
// The largest capture file read: 64 MiB.
inline constexpr juce::int64 maxCaptureFileBytes = juce::int64 { 64 } << 20;

// The loudest capture read, in dB of the loudness estimate: one louder than
// this is refused with captureTooLoudMessage. No capture of a real amp comes
// near it; a model whose output grows without bound does.
inline constexpr double loudestPlayableCaptureDb = 24.0;
inline constexpr const char* captureTooLoudMessage = "This capture is far too loud to play safely.";

// Checks the file (an absolute path to a regular file of at most 64 MiB) and
// parses its text with no loudness override.
std::unique_ptr<LoadedCapture> loadCaptureFile (const juce::String& path, double hostRate, juce::String& error);

// Parses the text in bounded memory and time (nam::parse_model_text: text
// holding more than any model needs is refused early; messages quoting the
// text are made readable), then builds the model, reads the metadata, decides
// the run rate, prepares the model for blocks of up to 512 frames and settles
// the playback loudness (the override when one is given and finite, else
// measured at the capture's own rate, whatever the host's rate). A capture
// whose playback loudness lies above loudestPlayableCaptureDb is refused.
std::unique_ptr<LoadedCapture> parseCapture (const juce::String& captureText, const juce::String& path,
                                             double hostRate, std::optional<double> loudnessOverride,
                                             juce::String& error);

// Lookups in a model file's metadata value; never throw. A string key reads
// anything but a string as empty; a number key takes any JSON number.
juce::String metadataString (const nlohmann::json& metadata, const char* key);
std::optional<double> metadataNumber (const nlohmann::json& metadata, const char* key);

// The file name of a path without its extension, taking both '/' and '\' as
// separators, so a path saved on another system still names its capture.
juce::String fileNameWithoutExtension (const juce::String& path);
} // namespace olnam
