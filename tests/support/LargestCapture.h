#pragma once

// The largest capture file the plug-in reads, for the tests and the benchmark
// that stop a load of it.

#include "capture/CaptureReader.h"
#include "nam/linear_dispatch.h"
#include "nam/model_text.h"
#include "support/CaptureDocuments.h"

#include <string>

namespace sumira_test
{
// As much as a capture file may hold: a chain of two Linear models of the most
// taps a model may have (near the most weights a file may hold), nearly the
// most other values a file may hold as metadata numbers, and blanks up to the
// size limit. Its read, parse and build are the longest a file can ask for.
inline std::string largestCaptureText()
{
    const auto taps = random_values ((std::size_t) nam::linear::max_linear_taps, 3, -0.01f, 0.01f);
    const auto linear = linearCapture (taps, std::nullopt);
    const auto chain = captureDocument ("Sequential", { { "models", nlohmann::json::array ({ linear, linear }) } }, {},
                                        48000.0);
    const int otherValues = (int) nam::max_document_values - 1000; // room for the configuration's own
    return paddedCaptureText (chain, otherValues, (std::size_t) olnam::maxCaptureFileBytes);
}
} // namespace sumira_test
