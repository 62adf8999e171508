#pragma once

// WaveNet captures whose layer arrays are of different kinds: some arrays
// whose layers all chain (plain, with an activation the products apply as
// they store) and some that do not (gated, blended, or an activation applied
// as a pass of its own), in two and three arrays. Each comes with its generic
// twin: the same network with every layer's input passed through a modulation
// that multiplies it by exactly 1, which no chained layer has, so the twin
// runs every array the generic way and must give the same output. Shared by
// the runtime's tests, the processor's, the bundle's and the fuzzers' seeds.

#include "support/RandomValues.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace sumira_test
{
struct MixedWaveNet
{
    std::string name;
    nlohmann::json document, genericTwin;
    // Played through the whole chain too (the bundle's and the state's tests):
    // the two that crashed and one of each further shape. (The chain filters
    // out a constant offset, so of an output with a large one, such as the
    // post-stack head's here, it keeps little beside the offset's rounding.)
    bool throughTheChain = false;
};

// The two files that crashed every host that opened them, as they were found
// in kind: two arrays of one channel, the first gated, the second not; and two
// plain arrays, the first with Fasttanh, the second with Tanh.
inline const char* const gatedThenPlainText =
    R"({"version":"0.5.4","architecture":"WaveNet","config":{"layers":[)"
    R"({"input_size":1,"condition_size":1,"channels":1,"head_size":1,"head_bias":true,"kernel_size":3,"dilations":[1,2],"activation":"Tanh","gated":true},)"
    R"({"input_size":1,"condition_size":1,"channels":1,"head_size":1,"head_bias":true,"kernel_size":3,"dilations":[1,2],"activation":"Tanh","gated":false}],)"
    R"("head_scale":0.5},"weights":[0.9,-0.8,-0.69,-0.37,0.82,0.63,-0.31,-0.02,-0.01,0.26,-0.26,0.46,-0.03,-0.43,-0.88,-0.82,0.49,-0.62,-0.41,0.03,-0.02,0.32,)"
    R"(0.37,-0.53,-0.01,-0.8,0.01,-0.72,0.59,0.41,0.72,-0.03,-0.58,0.82,-0.03,0.52,-0.57,-0.67,0.03,-0.5,0.57,-0.01,0.89,-0.02,0.5],"sample_rate":48000})";

inline const char* const fasttanhThenTanhText =
    R"({"version":"0.5.4","architecture":"WaveNet","config":{"layers":[)"
    R"({"input_size":1,"condition_size":1,"channels":1,"head_size":1,"head_bias":true,"kernel_size":3,"dilations":[1,2],"activation":"Fasttanh","gated":false},)"
    R"({"input_size":1,"condition_size":1,"channels":1,"head_size":1,"head_bias":true,"kernel_size":3,"dilations":[1,2],"activation":"Tanh","gated":false}],)"
    R"("head_scale":0.5},"weights":[0.92,0.62,0.51,-0.59,0,0.35,-0.8,0.01,-0.48,-0.5,-0.46,-0.02,-0.55,-0.84,0.01,0.99,0.03,)"
    R"(-0.71,0.81,0.55,0.57,-0.01,0.44,-0.59,-0.01,0.79,-0.67,0.62,0.02,-0.21,-0.63,-0.03,-0.72,-0.02,0.5],"sample_rate":48000})";

namespace mixed_detail
{
using nlohmann::json;

// Where each layer's input modulation goes in the weight list (counting the
// weights before it), with the rows of its 1x1 convolution: the weight list
// is the arrays' in file order (rechannel; per layer the dilated convolution
// with its bias, the condition mix-in, layer1x1, head1x1; the head
// convolution), the post-stack head's convolutions and the head scale.
struct Slot
{
    std::size_t position;
    int conditionSize, channels;
};

struct WeightLayout
{
    std::size_t count = 0;
    std::vector<Slot> slots;
    std::vector<std::pair<std::size_t, std::size_t>> biases; // [first, last) of each bias
};

inline std::vector<std::string> gatingModes (const json& array, std::size_t layers)
{
    if (array.contains ("gating_mode"))
    {
        if (array["gating_mode"].is_array())
            return array["gating_mode"].get<std::vector<std::string>>();
        return std::vector<std::string> (layers, array["gating_mode"].get<std::string>());
    }
    return std::vector<std::string> (layers, array.value ("gated", false) ? "gated" : "none");
}

// The shapes these tables use: one group everywhere, no modulation.
inline WeightLayout weightLayout (const json& config)
{
    WeightLayout layout;
    auto& n = layout.count;
    const auto weights = [&] (int matrix, int bias) {
        n += (std::size_t) matrix;
        layout.biases.push_back ({ n, n + (std::size_t) bias });
        n += (std::size_t) bias;
    };
    int lastHeadSize = 0;
    for (const auto& array : config["layers"])
    {
        const int in = array["input_size"], condition = array["condition_size"], channels = array["channels"];
        const int bottleneck = array.value ("bottleneck", channels);
        const bool layer1x1 = ! array.contains ("layer1x1") || array["layer1x1"]["active"].get<bool>();
        const bool head1x1 = array.contains ("head1x1") && array["head1x1"]["active"].get<bool>();
        const int head1x1Out = head1x1 ? array["head1x1"]["out_channels"].get<int>() : 0;
        const bool headObject = array.contains ("head") && array["head"].is_object();
        const int headSize = headObject ? array["head"]["out_channels"].get<int>() : array["head_size"].get<int>();
        const int headKernel = headObject ? array["head"]["kernel_size"].get<int>() : 1;
        const bool headBias = headObject ? array["head"]["bias"].get<bool>() : array["head_bias"].get<bool>();
        const auto dilations = array["dilations"].get<std::vector<int>>();
        const auto modes = gatingModes (array, dilations.size());

        n += (std::size_t) (in * channels);
        for (std::size_t i = 0; i < dilations.size(); ++i)
        {
            const int kernel = array.contains ("kernel_sizes") ? array["kernel_sizes"][i].get<int>() : array["kernel_size"].get<int>();
            const int width = modes[i] == "none" ? bottleneck : 2 * bottleneck;
            weights (channels * width * kernel, width);
            n += (std::size_t) (condition * width);
            if (layer1x1)
                weights (bottleneck * channels, channels);
            if (head1x1)
                weights (bottleneck * head1x1Out, head1x1Out);
            layout.slots.push_back ({ n, condition, channels });
        }
        weights ((head1x1 ? head1x1Out : bottleneck) * headSize * headKernel, headBias ? headSize : 0);
        lastHeadSize = headSize;
    }
    if (config.contains ("head") && ! config["head"].is_null())
    {
        const auto& head = config["head"];
        const auto kernels = head["kernel_sizes"].get<std::vector<int>>();
        for (std::size_t i = 0; i < kernels.size(); ++i)
        {
            const int in = i == 0 ? lastHeadSize : head["channels"].get<int>();
            const int out = i + 1 == kernels.size() ? head["out_channels"].get<int>() : head["channels"].get<int>();
            weights (in * out * kernels[i], out);
        }
    }
    n += 1; // the head scale
    return layout;
}

// A layer array of `channels` channels, kernel 3, over `dilations`, whose
// head (1x1, with bias) hands `headSize` channels on; `gating` is "none",
// "gated" or "blended".
inline json array (int inputSize, int channels, int headSize, const json& activation, const std::string& gating,
                   std::vector<int> dilations = { 1, 2, 4 })
{
    return { { "input_size", inputSize }, { "condition_size", 1 },  { "channels", channels },
             { "head_size", headSize },   { "head_bias", true },     { "kernel_size", 3 },
             { "dilations", dilations },  { "activation", activation }, { "gating_mode", gating } };
}

// Its head a convolution with taps reading back the summed layer heads.
inline json withHeadKernel (json a, int kernel, int dilation)
{
    a["head"] = { { "out_channels", a["head_size"] }, { "kernel_size", kernel }, { "bias", true }, { "head_dilation", dilation } };
    a.erase ("head_size");
    a.erase ("head_bias");
    return a;
}

inline json config (std::vector<json> arrays, double headScale = 0.4)
{
    return { { "layers", arrays }, { "head_scale", headScale } };
}

inline json captureOf (json config, std::vector<float> weights)
{
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", std::move (config) },
             { "weights", std::move (weights) }, { "sample_rate", 48000.0 } };
}

// Seeded weights in (-0.6, 0.6) and biases a tenth of that, so that the
// output is mostly the signal, not a constant offset; the head scale last.
inline json seeded (json config, unsigned seed)
{
    const auto layout = weightLayout (config);
    auto weights = random_values (layout.count, seed, -0.6f, 0.6f);
    for (const auto& [first, last] : layout.biases)
        for (auto i = first; i < last; ++i)
            weights[i] *= 0.1f;
    weights.back() = (float) config["head_scale"].get<double>();
    return captureOf (std::move (config), std::move (weights));
}
} // namespace mixed_detail

// The document with every layer's input modulated by exactly 1: a modulation
// without shift whose 1x1 convolution of the condition has zero weights and a
// bias of 1.
inline nlohmann::json genericTwin (const nlohmann::json& document)
{
    auto twin = document;
    for (auto& array : twin["config"]["layers"])
        array["conv_pre_film"] = { { "active", true }, { "shift", false } };
    const auto layout = mixed_detail::weightLayout (document["config"]);
    const auto weights = document["weights"].get<std::vector<float>>();
    std::vector<float> twinWeights;
    std::size_t next = 0;
    for (const auto& slot : layout.slots)
    {
        twinWeights.insert (twinWeights.end(), weights.begin() + (long) next, weights.begin() + (long) slot.position);
        twinWeights.insert (twinWeights.end(), (std::size_t) (slot.conditionSize * slot.channels), 0.0f);
        twinWeights.insert (twinWeights.end(), (std::size_t) slot.channels, 1.0f);
        next = slot.position;
    }
    twinWeights.insert (twinWeights.end(), weights.begin() + (long) next, weights.end());
    twin["weights"] = twinWeights;
    return twin;
}

// Two and three arrays of different kinds: gated, blended and plain; Tanh,
// Fasttanh, Softsign, Hardswish, LeakyHardtanh and LeakyReLU; heads of one
// tap and with taps, head1x1, and a post-stack head. The two files that
// crashed come first.
inline std::vector<MixedWaveNet> mixedWaveNets()
{
    using namespace mixed_detail;
    const json leaky { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } };
    std::vector<std::pair<std::string, json>> documents {
        { "gated_then_plain", json::parse (gatedThenPlainText) },
        { "fasttanh_then_tanh", json::parse (fasttanhThenTanhText) },
        { "plain_then_gated", seeded (config ({ array (1, 4, 2, "Tanh", "none"), array (4, 2, 1, "Tanh", "gated") }), 31) },
        { "blended_softsign_then_leaky_relu_with_head_taps",
          seeded (config ({ withHeadKernel (array (1, 3, 2, "Softsign", "blended"), 3, 2), array (3, 2, 1, leaky, "none", { 1, 3 }) }), 32) },
        { "tanh_softsign_tanh",
          seeded (config ({ array (1, 4, 3, "Tanh", "none"), array (4, 3, 2, "Softsign", "none"), array (3, 2, 1, "Tanh", "none") }), 33) },
        { "leaky_relu_hardswish_leaky_hardtanh",
          seeded (config ({ withHeadKernel (array (1, 3, 2, leaky, "none", { 1, 2, 4, 8 }), 2, 1), array (3, 2, 2, "Hardswish", "none"),
                            array (2, 2, 1, "LeakyHardtanh", "none") }),
                  34) },
        { "hardswish_then_two_chained", seeded (config ({ array (1, 2, 3, "Hardswish", "none"), array (2, 3, 2, "Tanh", "none"),
                                                          withHeadKernel (array (3, 2, 1, leaky, "none"), 3, 1) }),
                                                35) },
        { "gated_between_chained_with_post_stack_head",
          [&] {
              auto c = config ({ array (1, 4, 3, "Tanh", "none"), withHeadKernel (array (4, 3, 2, "Fasttanh", "gated"), 2, 2),
                                 array (3, 2, 2, leaky, "none") });
              c["head"] = { { "channels", 3 }, { "out_channels", 1 }, { "kernel_sizes", { 2, 1 } }, { "activation", "Tanh" } };
              return seeded (c, 36);
          }() },
        { "head1x1_then_chained",
          [&] {
              auto first = array (1, 3, 2, "Tanh", "none");
              first["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 1 } };
              return seeded (config ({ first, array (3, 2, 1, "Tanh", "none") }), 37);
          }() },
        { "layers_of_two_kinds_then_chained",
          [&] {
              auto first = array (1, 3, 2, "Tanh", "none");
              first["gating_mode"] = { "none", "blended", "none" };
              first["activation"] = { "Tanh", "LeakyHardtanh", leaky };
              return seeded (config ({ first, array (3, 2, 1, "Tanh", "none") }), 38);
          }() },
    };
    std::vector<MixedWaveNet> table;
    for (auto& [name, document] : documents)
        table.push_back ({ name, document, genericTwin (document),
                           name == "gated_then_plain" || name == "fasttanh_then_tanh"
                               || name == "blended_softsign_then_leaky_relu_with_head_taps"
                               || name == "hardswish_then_two_chained" || name == "layers_of_two_kinds_then_chained" });
    return table;
}
} // namespace sumira_test
