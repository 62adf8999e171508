#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/weights.h"

namespace nam::lstm
{
// One LSTM layer. Its gate rows are four blocks of hidden_size: input gate,
// forget gate, cell candidate, output gate. The hidden state lives in the tail
// of input_and_hidden, so one matrix-vector product gives every gate.
class LSTMCell
{
public:
    // Reads, in file order: the gate matrix row by row, the gate biases, the
    // initial hidden state and the initial cell state.
    LSTMCell (int input_size, int hidden_size, WeightCursor& weights);

    // Advances one frame; input holds input_size values.
    template <typename Input>
    void process (const Input& input)
    {
        input_and_hidden.head (input_size) = input;
        step();
    }

    auto get_hidden_state() const { return input_and_hidden.tail (hidden_size); }
    const Eigen::VectorXf& get_cell_state() const noexcept { return cell_state; }
    int get_input_size() const noexcept { return input_size; }
    int get_hidden_size() const noexcept { return hidden_size; }

    // Weights taken by one layer: 4H(I + H) gate weights, 4H biases, H + H initial states.
    static std::int64_t weight_count (std::int64_t input_size, std::int64_t hidden_size) noexcept
    {
        return 4 * hidden_size * (input_size + hidden_size) + 4 * hidden_size + 2 * hidden_size;
    }

private:
    void step() noexcept;

    int input_size;
    int hidden_size;
    Eigen::MatrixXf gate_weight;
    Eigen::VectorXf gate_bias;
    Eigen::VectorXf input_and_hidden;
    Eigen::VectorXf gates;
    Eigen::VectorXf cell_state;
};

// A stack of LSTM layers run one frame at a time, then a linear head. The
// hidden and cell states carry from block to block and are never cleared.
class LSTM : public DSP
{
public:
    // Throws std::invalid_argument for sizes that make no model (negative
    // num_layers, input_size or hidden_size below 1, in_channels above
    // input_size, sizes beyond 32-bit arithmetic) and std::runtime_error when
    // the weights run out. Weights after the head are ignored.
    LSTM (int in_channels, int out_channels, int num_layers, int input_size, int hidden_size, WeightCursor& weights,
          double expected_sample_rate);

    void process_block (double** input, double** output, int num_frames) override;

    // Half a second of the rate the model was trained at; 1 when unknown.
    int warm_up_sample_count() override;

    int get_num_layers() const noexcept { return static_cast<int> (cells.size()); }

private:
    void step() noexcept;

    Eigen::MatrixXf lstm_head_weight;
    Eigen::VectorXf lstm_head_bias;
    std::vector<LSTMCell> cells;
    Eigen::VectorXf input;
    Eigen::VectorXf output;
};

class LSTMConfig : public ModelConfig
{
public:
    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
};

// Reads "num_layers", "input_size", "hidden_size" (required) and
// "in_channels", "out_channels" (default 1).
std::unique_ptr<LSTMConfig> parse_config_json (const nlohmann::json& config);
} // namespace nam::lstm
