#include "nam/lstm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "nam/json_int.h"

namespace nam::lstm
{
namespace
{
constexpr std::int64_t int_limit = std::numeric_limits<int>::max();

// Gates are padded to a multiple of the widest register the kernels use.
constexpr int register_floats = 16;

// Refuses shapes whose element counts would not fit 32-bit arithmetic.
void check_layer_fits (std::int64_t input_size, std::int64_t hidden_size)
{
    if (hidden_size > int_limit / 4 || input_size + hidden_size > int_limit
        || 4 * hidden_size * (input_size + hidden_size) > int_limit)
        throw std::invalid_argument ("LSTM layer with input_size " + std::to_string (input_size) + " and hidden_size "
                                     + std::to_string (hidden_size) + " is too large.");
}
} // namespace

LSTM::LSTM (int in_channels_, int out_channels_, int num_layers_, int input_size, int hidden_size_, WeightCursor& weights,
            double expected_sample_rate_)
    : DSP (in_channels_, out_channels_, expected_sample_rate_), num_layers (num_layers_), hidden_size (hidden_size_)
{
    if (num_layers < 0)
        throw std::invalid_argument ("LSTM num_layers must not be negative, got " + std::to_string (num_layers) + ".");
    if (input_size < 1)
        throw std::invalid_argument ("LSTM input_size must be at least 1, got " + std::to_string (input_size) + ".");
    if (hidden_size < 1)
        throw std::invalid_argument ("LSTM hidden_size must be at least 1, got " + std::to_string (hidden_size) + ".");
    // The block fills the first in_channels entries of the first layer's input;
    // entries beyond in_channels stay 0.
    if (in_channels > input_size)
        throw std::invalid_argument ("LSTM in_channels (" + std::to_string (in_channels) + ") must not exceed input_size ("
                                     + std::to_string (input_size) + ").");
    if (0.5 * expected_sample_rate >= static_cast<double> (int_limit) + 1.0)
        throw std::invalid_argument ("LSTM expected sample rate " + std::to_string (expected_sample_rate) + " is too high.");

    const std::int64_t first_input = input_size, hidden = hidden_size;
    if (num_layers > 0)
        check_layer_fits (first_input, hidden);
    if (num_layers > 1)
        check_layer_fits (hidden, hidden);
    if (static_cast<std::int64_t> (out_channels) * hidden > int_limit)
        throw std::invalid_argument ("LSTM head with " + std::to_string (out_channels) + " outputs and hidden_size "
                                     + std::to_string (hidden_size) + " is too large.");

    // Count before allocating, so a short file with huge sizes is refused
    // without building anything. Each term is below 2^33 and num_layers below
    // 2^31, so the sum fits 64 bits.
    std::uint64_t needed = static_cast<std::uint64_t> (out_channels) * static_cast<std::uint64_t> (hidden + 1);
    if (num_layers > 0)
        needed += static_cast<std::uint64_t> (weight_count (first_input, hidden))
                  + static_cast<std::uint64_t> (num_layers - 1) * static_cast<std::uint64_t> (weight_count (hidden, hidden));
    if (needed > weights.remaining())
        throw std::runtime_error ("Model weights ended early: the LSTM needs " + std::to_string (needed)
                                  + " weights but the file holds " + std::to_string (weights.remaining()) + ".");

    gate_stride = (hidden_size + register_floats - 1) / register_floats * register_floats;
    const auto stride = static_cast<std::size_t> (gate_stride);
    const auto layers = static_cast<std::size_t> (num_layers);

    std::size_t columns = 0;
    for (int layer = 0; layer < num_layers; ++layer)
    {
        layer_offsets.push_back (columns * 4 * stride);
        columns += static_cast<std::size_t> ((layer == 0 ? input_size : hidden_size) + hidden_size);
    }
    gate_weights.assign (columns * 4 * stride, 0.0f);
    gate_biases.assign (layers * 4 * stride, 0.0f);
    states.assign (layers * 3 * stride, 0.0f);
    for (int layer = 0; layer < num_layers; ++layer)
        read_layer (layer, layer == 0 ? input_size : hidden_size, weights);

    head_weight.assign (static_cast<std::size_t> (out_channels) * stride, 0.0f);
    head_bias.assign (static_cast<std::size_t> (out_channels), 0.0f);
    for (int k = 0; k < out_channels; ++k)
        weights.read (head_weight.data() + static_cast<std::size_t> (k) * stride, static_cast<std::size_t> (hidden_size));
    weights.read (head_bias.data(), head_bias.size());
    // Anything after the head is ignored: files in use carry trailing data.

    // The block fills the first in_channels inputs of the first layer; the
    // others stay 0, so the kernels leave them out.
    input_scratch.assign (static_cast<std::size_t> (in_channels), 0.0f);
    for (int layer = 0; layer < num_layers; ++layer)
    {
        const auto l = static_cast<std::size_t> (layer);
        float* state = states.data() + l * 3 * stride;
        layer_views.push_back ({ gate_weights.data() + layer_offsets[l], gate_biases.data() + l * 4 * stride, state,
                                 state + stride, state + 2 * stride, layer == 0 ? input_size : hidden_size });
    }
    view = { layer_views.data(), num_layers,       hidden_size,          gate_stride,         in_channels, out_channels,
             head_weight.data(), head_bias.data(), input_scratch.data() };
}

void LSTM::read_layer (int layer, int layer_input_size, WeightCursor& weights)
{
    const auto l = static_cast<std::size_t> (layer);
    const auto stride = static_cast<std::size_t> (gate_stride);
    const auto hidden = static_cast<std::size_t> (hidden_size);
    float* columns = gate_weights.data() + layer_offsets[l];
    float* bias = gate_biases.data() + l * 4 * stride;
    // The input, forget and output gates go through a sigmoid, computed as
    // (1 + tanh(z / 2)) / 2: their rows are stored halved (exactly: a power of two).
    const auto scale = [] (std::size_t gate) { return gate == 2 ? 1.0f : 0.5f; };

    // Row r = gate x hidden + unit over column d; packed column d holds the gates one after another.
    const auto width = static_cast<std::size_t> (layer_input_size) + hidden;
    for (std::size_t r = 0; r < 4 * hidden; ++r)
    {
        const std::size_t gate = r / hidden, unit = r % hidden;
        for (std::size_t d = 0; d < width; ++d)
            columns[(d * 4 + gate) * stride + unit] = scale (gate) * weights.next();
    }
    for (std::size_t r = 0; r < 4 * hidden; ++r)
    {
        const std::size_t gate = r / hidden, unit = r % hidden;
        bias[gate * stride + unit] = scale (gate) * weights.next();
    }
    float* state = states.data() + l * 3 * stride;
    weights.read (state, hidden);              // initial hidden state
    weights.read (state + 2 * stride, hidden); // initial cell state
}

void LSTM::process_block (double** input_channels, double** output_channels, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (num_layers > 0)
    {
        kernels::active().lstm (view, input_channels, output_channels, num_frames);
        return;
    }
    // No layers: the input passes (as float, non-finite samples as silence), further outputs are 0.
    for (int k = 0; k < out_channels; ++k)
        for (int t = 0; t < num_frames; ++t)
        {
            const float x = k < in_channels ? static_cast<float> (input_channels[k][t]) : 0.0f;
            output_channels[k][t] = std::isfinite (x) ? static_cast<double> (x) : 0.0;
        }
}

int LSTM::warm_up_sample_count()
{
    const double half = 0.5 * expected_sample_rate;
    // An unknown rate (-1) settles with one frame; the constructor refused rates too high to count.
    if (! (half >= 1.0))
        return 1;
    return static_cast<int> (half);
}

std::unique_ptr<DSP> LSTMConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    WeightCursor cursor (weights);
    return std::make_unique<LSTM> (in_channels, out_channels, num_layers, input_size, hidden_size, cursor,
                                   expected_sample_rate);
}

std::unique_ptr<LSTMConfig> parse_config_json (const nlohmann::json& config)
{
    auto result = std::make_unique<LSTMConfig>();
    result->num_layers = read_required_int (config, "num_layers", "LSTM");
    result->input_size = read_required_int (config, "input_size", "LSTM");
    result->hidden_size = read_required_int (config, "hidden_size", "LSTM");
    result->in_channels = read_optional_int (config, "in_channels", 1, "LSTM");
    result->out_channels = read_optional_int (config, "out_channels", 1, "LSTM");
    return result;
}

namespace
{
const ParserRegistration registration ("LSTM", [] (const nlohmann::json& config, double) -> std::unique_ptr<ModelConfig>
                                       { return parse_config_json (config); });
} // namespace
} // namespace nam::lstm
