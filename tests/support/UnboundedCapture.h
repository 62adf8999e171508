#pragma once

// A capture whose output has no ceiling: a WaveNet of LeakyReLU layers with
// every weight in (0, 1), so each layer adds to the signal and nothing ever
// saturates. Its output grows with its input and with its depth; the head
// scale sets its level. Shared by the capture tests and the bundle's.

#include "support/CaptureDocuments.h"

#include <algorithm>

namespace sumira_test
{
inline nlohmann::json unboundedWaveNetCapture (int layers, int channels, float headScale, unsigned seed = 31,
                                               std::optional<double> sampleRate = 48000.0)
{
    std::vector<int> dilations;
    for (int l = 0; l < layers; ++l)
        dilations.push_back (1 << l);
    const nlohmann::json layerArray { { "input_size", 1 },       { "condition_size", 1 }, { "channels", channels },
                                      { "head_size", 1 },        { "head_bias", true },   { "kernel_size", 3 },
                                      { "dilations", dilations }, { "activation", "LeakyReLU" }, { "gated", false } };
    const nlohmann::json config { { "layers", { layerArray } }, { "head_scale", headScale } };

    // Rechannel; per layer the dilated convolution with bias, the condition
    // mix-in and the 1x1 with bias; the head with its bias; the head scale.
    const auto c = (std::size_t) channels;
    const auto count = c + (std::size_t) layers * (c * c * 3 + c + c + c * c + c) + c + 1 + 1;
    auto weights = random_values (count, seed, 0.0f, 1.0f);
    for (auto& w : weights)
        w = std::max (w, 1.0e-3f); // strictly inside (0, 1)
    weights.back() = headScale;
    return captureDocument ("WaveNet", config, weights, sampleRate);
}
} // namespace sumira_test
