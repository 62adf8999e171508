#include "nam/lstm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "nam/json_int.h"
#include "nam/vector_math.h"

namespace nam::lstm
{
namespace
{
constexpr std::int64_t int_limit = std::numeric_limits<int>::max();

void read_matrix_rows (Eigen::MatrixXf& matrix, WeightCursor& weights)
{
    for (Eigen::Index row = 0; row < matrix.rows(); ++row)
        for (Eigen::Index column = 0; column < matrix.cols(); ++column)
            matrix (row, column) = weights.next();
}

void read_vector (Eigen::VectorXf& vector, WeightCursor& weights)
{
    weights.read (vector.data(), static_cast<std::size_t> (vector.size()));
}

// Refuses shapes whose element counts would not fit 32-bit arithmetic.
void check_layer_fits (std::int64_t input_size, std::int64_t hidden_size)
{
    if (hidden_size > int_limit / 4 || input_size + hidden_size > int_limit
        || 4 * hidden_size * (input_size + hidden_size) > int_limit)
        throw std::invalid_argument ("LSTM layer with input_size " + std::to_string (input_size) + " and hidden_size "
                                     + std::to_string (hidden_size) + " is too large.");
}
} // namespace

LSTMCell::LSTMCell (int input_size_, int hidden_size_, WeightCursor& weights)
    : input_size (input_size_),
      hidden_size (hidden_size_),
      gate_weight (4 * hidden_size_, input_size_ + hidden_size_),
      gate_bias (4 * hidden_size_),
      input_and_hidden (Eigen::VectorXf::Zero (input_size_ + hidden_size_)),
      gates (Eigen::VectorXf::Zero (4 * hidden_size_)),
      cell_state (hidden_size_)
{
    read_matrix_rows (gate_weight, weights);
    read_vector (gate_bias, weights);
    weights.read (input_and_hidden.data() + input_size, static_cast<std::size_t> (hidden_size));
    read_vector (cell_state, weights);
}

void LSTMCell::step() noexcept
{
    gates = gate_bias;
    gates.noalias() += gate_weight * input_and_hidden;

    // The gate non-linearities a whole block of rows at a time, so they vectorise:
    // input and forget gates and the output gate through the sigmoid, the cell
    // candidate through tanh.
    const int h = hidden_size;
    float* z = gates.data();
    vector_math::sigmoid_in_place (z, 2 * h);
    vector_math::tanh_in_place (z + 2 * h, h);
    vector_math::sigmoid_in_place (z + 3 * h, h);

    float* c = cell_state.data();
    for (int i = 0; i < h; ++i)
        c[i] = z[i] * z[2 * h + i] + z[h + i] * c[i];

    float* hidden = input_and_hidden.data() + input_size;
    std::copy (c, c + h, hidden);
    vector_math::tanh_in_place (hidden, h);
    for (int i = 0; i < h; ++i)
        hidden[i] = z[3 * h + i] * hidden[i];
}

LSTM::LSTM (int in_channels_, int out_channels_, int num_layers, int input_size, int hidden_size, WeightCursor& weights,
            double expected_sample_rate_)
    : DSP (in_channels_, out_channels_, expected_sample_rate_)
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
        needed += static_cast<std::uint64_t> (LSTMCell::weight_count (first_input, hidden))
                  + static_cast<std::uint64_t> (num_layers - 1) * static_cast<std::uint64_t> (LSTMCell::weight_count (hidden, hidden));
    if (needed > weights.remaining())
        throw std::runtime_error ("Model weights ended early: the LSTM needs " + std::to_string (needed)
                                  + " weights but the file holds " + std::to_string (weights.remaining()) + ".");

    cells.reserve (static_cast<std::size_t> (num_layers));
    for (int layer = 0; layer < num_layers; ++layer)
        cells.emplace_back (layer == 0 ? input_size : hidden_size, hidden_size, weights);

    lstm_head_weight.resize (out_channels, hidden_size);
    lstm_head_bias.resize (out_channels);
    read_matrix_rows (lstm_head_weight, weights);
    read_vector (lstm_head_bias, weights);
    // Anything after the head is ignored: files in use carry trailing data.

    input = Eigen::VectorXf::Zero (input_size);
    output = Eigen::VectorXf::Zero (out_channels);
}

void LSTM::step() noexcept
{
    if (cells.empty())
    {
        const auto passed = std::min<Eigen::Index> (in_channels, out_channels);
        output.setZero();
        output.head (passed) = input.head (passed);
        return;
    }

    cells.front().process (input);
    for (std::size_t layer = 1; layer < cells.size(); ++layer)
        cells[layer].process (cells[layer - 1].get_hidden_state());

    output = lstm_head_bias;
    output.noalias() += lstm_head_weight * cells.back().get_hidden_state();
}

void LSTM::process_block (double** input_channels, double** output_channels, int num_frames)
{
    for (int t = 0; t < num_frames; ++t)
    {
        // A non-finite sample would stay in the recurrent state for good: it enters as
        // silence. Checked after the cast, since a finite double may overflow a float.
        for (int c = 0; c < in_channels; ++c)
        {
            const float x = static_cast<float> (input_channels[c][t]);
            input[c] = std::isfinite (x) ? x : 0.0f;
        }
        step();
        for (int k = 0; k < out_channels; ++k)
            output_channels[k][t] = static_cast<double> (output[k]);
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
