#pragma once

// Capture (.nam) documents built in code: identity and gain Linear models,
// seeded WaveNets and LSTMs, and a Sequential wrapper. Shared by the capture
// tests and the chain benchmark, so both play the same networks.

#include "support/RandomValues.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace sumira_test
{
inline nlohmann::json captureDocument (const std::string& architecture, nlohmann::json config,
                                       const std::vector<float>& weights, std::optional<double> sampleRate = {})
{
    nlohmann::json document { { "version", "0.5.4" }, { "architecture", architecture }, { "config", std::move (config) },
                              { "weights", weights } };
    if (sampleRate)
        document["sample_rate"] = *sampleRate;
    return document;
}

// A finite impulse response; { 1 } is the identity, { g } a plain gain.
// A Linear model with a rate follows the host's rate itself.
inline nlohmann::json linearCapture (const std::vector<float>& taps, std::optional<double> sampleRate = 48000.0,
                                     int outChannels = 1)
{
    std::vector<float> weights;
    for (int c = 0; c < outChannels; ++c)
        for (const float tap : taps)
            weights.push_back (tap);
    return captureDocument ("Linear",
                            { { "receptive_field", (int) taps.size() }, { "bias", false }, { "out_channels", outChannels } },
                            weights, sampleRate);
}

// A chain around one model: unlike a Linear model it never follows the host's
// rate, so an identity inside it is played through the resampler.
inline nlohmann::json sequentialCapture (const nlohmann::json& child, std::optional<double> sampleRate)
{
    return captureDocument ("Sequential", { { "models", nlohmann::json::array ({ child }) } }, {}, sampleRate);
}

// A WaveNet of two layer arrays (channels, then secondChannels), one layer per
// dilation, kernel 3, tanh, with seeded weights.
inline nlohmann::json waveNetCapture (const std::vector<int>& dilations, int channels, int secondChannels, unsigned seed,
                                      std::optional<double> sampleRate = 48000.0)
{
    const auto layerArray = [&] (int inputSize, int width, int headSize, bool headBias) {
        return nlohmann::json { { "input_size", inputSize }, { "condition_size", 1 },  { "channels", width },
                                { "head_size", headSize },   { "head_bias", headBias }, { "kernel_size", 3 },
                                { "dilations", dilations },  { "activation", "Tanh" },  { "gated", false } };
    };
    const nlohmann::json config { { "layers",
                                    { layerArray (1, channels, secondChannels, false),
                                      layerArray (channels, secondChannels, 1, true) } },
                                  { "head_scale", 0.02 } };

    // Rechannel; per layer the dilated convolution with bias, the condition
    // mix-in and the 1x1 with bias; the head; and the head scale.
    const auto arrayWeights = [&] (int inputSize, int width, int headSize, bool headBias) {
        const auto layers = (std::size_t) dilations.size();
        return (std::size_t) (width * inputSize) + layers * (std::size_t) (width * width * 3 + width + width + width * width + width)
               + (std::size_t) (headSize * width + (headBias ? headSize : 0));
    };
    const auto count = arrayWeights (1, channels, secondChannels, false) + arrayWeights (channels, secondChannels, 1, true) + 1;
    auto weights = random_values (count, seed, -0.3f, 0.3f);
    weights.back() = 0.02f;
    return captureDocument ("WaveNet", config, weights, sampleRate);
}

// The WaveNet most captures use: channels 16 then 8, dilations 1 to 512 in each array.
inline nlohmann::json typicalWaveNetCapture (unsigned seed, std::optional<double> sampleRate = 48000.0)
{
    std::vector<int> dilations;
    for (int d = 1; d <= 512; d *= 2)
        dilations.push_back (d);
    return waveNetCapture (dilations, 16, 8, seed, sampleRate);
}

// A mono LSTM with seeded weights.
inline nlohmann::json lstmCapture (int layers, int hidden, unsigned seed, std::optional<double> sampleRate = 48000.0)
{
    std::size_t count = (std::size_t) (hidden + 1); // head weights and bias
    for (int l = 0; l < layers; ++l)
    {
        const int in = l == 0 ? 1 : hidden;
        count += (std::size_t) (4 * hidden * (in + hidden) + 4 * hidden + 2 * hidden);
    }
    return captureDocument ("LSTM",
                            { { "num_layers", layers }, { "input_size", 1 }, { "hidden_size", hidden } },
                            random_values (count, seed, -0.2f, 0.2f), sampleRate);
}
// The capture text of `document` (which has no metadata) with `numbers`
// numbers in its metadata, made exactly `bytes` long by trailing blanks.
inline std::string paddedCaptureText (const nlohmann::json& document, int numbers, std::size_t bytes)
{
    auto text = document.dump();
    text.pop_back(); // the closing brace
    text += ",\"metadata\":{\"padding\":[0";
    for (int i = 1; i < numbers; ++i)
        text += ",0.0123456789";
    text += "]}}";
    text.append (bytes > text.size() ? bytes - text.size() : 0, ' ');
    return text;
}
} // namespace sumira_test
