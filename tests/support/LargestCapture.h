#pragma once

// The largest capture file the plug-in reads, for the tests and the benchmark
// that stop a load of it.

#include "capture/CaptureReader.h"
#include "nam/linear_dispatch.h"
#include "support/CaptureDocuments.h"

#include <string>

namespace sumira_test
{
// A Linear model of the most taps a model may have, padded to the size limit
// with metadata numbers: the longest read, parse and build a file can ask for.
inline std::string largestCaptureText()
{
    const auto taps = random_values ((std::size_t) nam::linear::max_linear_taps, 3, -0.01f, 0.01f);
    return paddedCaptureText (linearCapture (taps), (std::size_t) olnam::maxCaptureFileBytes);
}
} // namespace sumira_test
