#pragma once

// The model file the fast A2 WaveNet serves: its config for a channel count
// and how many weights such a file carries. Shared by the A2 tests and the A2
// benchmark, so both always run the same network.

#include <cstddef>

#include <nlohmann/json.hpp>

#include "nam/a2_fast.h"

namespace sumira_test
{
inline nlohmann::json a2_config (int channels)
{
    namespace a2 = nam::wavenet::a2_fast;
    using nlohmann::json;
    json activations = json::array();
    for (int i = 0; i < a2::a2_layer_count; ++i)
        activations.push_back (json { { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    json layer_array = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", channels },
        { "bottleneck", channels },
        { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } },
        { "kernel_sizes", a2::a2_kernel_sizes },
        { "dilations", a2::a2_dilations },
        { "activation", activations },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
    };
    return json { { "layers", json::array ({ layer_array }) }, { "head_scale", 0.02 } };
}

// The rechannel weights, every layer's, the head's taps and bias, and the head scale.
inline std::size_t a2_weight_count (int channels)
{
    namespace a2 = nam::wavenet::a2_fast;
    std::size_t count = static_cast<std::size_t> (channels); // rechannel
    for (const int kernel : a2::a2_kernel_sizes)
        count += static_cast<std::size_t> (channels * channels * kernel + channels * channels + 3 * channels);
    return count + static_cast<std::size_t> (channels * a2::a2_head_taps) + 1 + 1;
}
} // namespace sumira_test
