#pragma once

// Capture texts of just under 64 MiB (the most the plug-in reads) in the
// shapes that cost a reader the most, and two large captures that build: the
// benchmark of reading model text runs each. The first two are the texts of
// the decompression bombs kept in tests/data/hostile-states.

#include "support/CaptureDocuments.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sumira_test
{
inline constexpr std::size_t largestCaptureText = std::size_t { 64 } << 20;

// A Linear capture whose weights list repeats `element` up to just under the
// limit, claiming as many taps as the list has elements.
inline std::string linearBomb (const std::string& element)
{
    const auto head = [] (std::size_t taps) {
        return R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":)" + std::to_string (taps)
               + R"(,"bias":false},"sample_rate":48000,"weights":[)";
    };
    const std::string tail = "0]}";
    const std::size_t repeats = (largestCaptureText - 1 - head (10000000).size() - tail.size()) / element.size();
    std::string text = head (repeats + 1);
    text.reserve (largestCaptureText);
    for (std::size_t i = 0; i < repeats; ++i)
        text += element;
    return text + tail;
}

struct HostileCaptureText
{
    const char* name;
    std::function<std::string()> make;
};

inline std::vector<HostileCaptureText> hostileCaptureTexts()
{
    // An identity capture whose metadata is `element` repeated between `open` and `close`.
    const auto identityWithMetadata = [] (std::string open, std::string element, std::string close) {
        return [=] {
            std::string text = R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":1,"bias":false},)"
                               R"("weights":[1],"metadata":)" + open;
            text.reserve (largestCaptureText);
            while (text.size() + element.size() + close.size() + 2 < largestCaptureText)
                text += element;
            return text + close + "}";
        };
    };
    const auto largeWaveNet = [] {
        std::vector<int> dilations;
        for (int d = 1; d <= 512; d *= 2)
            dilations.push_back (d);
        return waveNetCapture (dilations, 220, 8, 1).dump();
    };
    return {
        { "emptyObjects", [] { return linearBomb ("{},"); } },
        { "zeros", [] { return linearBomb ("0,"); } },
        { "fractions", [] { return linearBomb ("0.123456789,"); } },
        { "zerosInMetadata", identityWithMetadata (R"({"history":[)", "0,", "0]}") },
        { "oneString", identityWithMetadata (R"({"name":")", "a", "\"}") },
        { "nesting", identityWithMetadata ("", "[", "") },
        // Build: the longest Linear response allowed, and a WaveNet of 1.95 million weights.
        { "longestLinear", [] { return linearCapture (std::vector<float> (std::size_t { 1 } << 20, 0.001f)).dump(); } },
        { "largeWaveNet", largeWaveNet },
    };
}
} // namespace sumira_test
