#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/kernels.h"
#include "nam/weights.h"

namespace nam::lstm
{
// A stack of LSTM layers run one frame at a time, then a linear head. The
// hidden and cell states carry from block to block and are never cleared.
//
// Each layer's gate rows are four blocks of hidden_size (input gate, forget
// gate, cell candidate, output gate) over the layer's input and its hidden
// state, so one matrix-vector product gives every gate. They are kept packed
// for the kernels (nam/kernels.h): column by column, each gate padded to a
// whole number of vector registers, the sigmoid gates halved.
class LSTM : public DSP
{
public:
    // Throws std::invalid_argument for sizes that make no model (negative
    // num_layers, input_size or hidden_size below 1, in_channels above
    // input_size, sizes beyond 32-bit arithmetic) and std::runtime_error when
    // the weights run out. Weights after the head are ignored. Reads, per
    // layer: the gate matrix row by row, the gate biases, the initial hidden
    // state and the initial cell state; then the head's matrix row by row and
    // its biases.
    LSTM (int in_channels, int out_channels, int num_layers, int input_size, int hidden_size, WeightCursor& weights,
          double expected_sample_rate);

    LSTM (const LSTM&) = delete;
    LSTM& operator= (const LSTM&) = delete;

    void process_block (double** input, double** output, int num_frames) override;

    // Half a second of the rate the model was trained at; 1 when unknown.
    int warm_up_sample_count() override;

    int get_num_layers() const noexcept { return num_layers; }

    // Weights taken by one layer: 4H(I + H) gate weights, 4H biases, H + H initial states.
    static std::int64_t weight_count (std::int64_t input_size, std::int64_t hidden_size) noexcept
    {
        return 4 * hidden_size * (input_size + hidden_size) + 4 * hidden_size + 2 * hidden_size;
    }

private:
    void read_layer (int layer, int layer_input_size, WeightCursor& weights);

    int num_layers = 0;
    int hidden_size = 0;
    int gate_stride = 0; // hidden_size rounded up to whole registers
    std::vector<std::size_t> layer_offsets; // where each layer's packed gate columns start
    kernels::AlignedFloats gate_weights;
    kernels::AlignedFloats gate_biases; // 4 x gate_stride per layer
    kernels::AlignedFloats states;      // hidden, its alternate and cell, gate_stride each, per layer
    kernels::AlignedFloats head_weight; // out_channels x gate_stride
    std::vector<float> head_bias;
    std::vector<float> input_scratch;
    std::vector<kernels::LstmLayerView> layer_views;
    kernels::LstmView view;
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
