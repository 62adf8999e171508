// Dilated convolution layer, the WaveNet's hot path, for a gated 16-channel
// layer: the layer as built (history bookkeeping included; adjacent taps as one
// product over the history read in place, spread taps one product each)
// against the bare tap products on a fixed matrix, the floor it can approach.
//
// Counter: rtf is processing time over audio time at 48 kHz for one layer
// (below 1 keeps up with real time).

#include "BenchSignals.h"
#include <benchmark/benchmark.h>

#include <vector>

#include "nam/activations.h"
#include "nam/conv.h"

namespace
{
constexpr double sample_rate = 48000.0;

void set_rtf (benchmark::State& state, int block)
{
    reportRealTimeFactor (state, block, sample_rate);
}

nam::DilatedConv make_layer (int channels, int dilation, int block)
{
    nam::DilatedConv conv;
    const auto weights = sumira_test::random_values (static_cast<std::size_t> (2 * channels * channels * 3 + 2 * channels), 1, -0.5f, 0.5f);
    nam::WeightCursor cursor (weights);
    conv.set_size_and_weights (channels, 2 * channels, 3, dilation, true, 1, cursor);
    conv.set_max_buffer_size (block);
    return conv;
}

// Arguments: dilation, block size.
void dilated_conv_layer (benchmark::State& state)
{
    const int dilation = static_cast<int> (state.range (0)), block = static_cast<int> (state.range (1));
    auto conv = make_layer (16, dilation, block);
    const Eigen::MatrixXf input = Eigen::MatrixXf::Random (16, block);
    for (auto _ : state)
    {
        conv.process (input, block);
        benchmark::DoNotOptimize (conv.get_output().data());
    }
    set_rtf (state, block);
}

// The tap products alone, with no history to keep.
void dilated_conv_bare_products (benchmark::State& state)
{
    const int dilation = static_cast<int> (state.range (0)), block = static_cast<int> (state.range (1));
    auto conv = make_layer (16, dilation, block);
    const int look_back = 2 * dilation;
    Eigen::MatrixXf history = Eigen::MatrixXf::Random (16, block + look_back);
    Eigen::MatrixXf output (32, block);
    for (auto _ : state)
    {
        output.noalias() = conv.get_tap_weights (2) * history.middleCols (look_back, block);
        output.noalias() += conv.get_tap_weights (1) * history.middleCols (look_back - dilation, block);
        output.noalias() += conv.get_tap_weights (0) * history.middleCols (0, block);
        output.colwise() += conv.get_bias();
        benchmark::DoNotOptimize (output.data());
    }
    set_rtf (state, block);
}

void activation_tanh (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const auto tanh = nam::get_shared_activation (nam::ActivationConfig (nam::ActivationType::Tanh));
    Eigen::MatrixXf values = Eigen::MatrixXf::Random (16, block);
    for (auto _ : state)
    {
        tanh->apply (values);
        benchmark::DoNotOptimize (values.data());
    }
    set_rtf (state, block);
}
} // namespace

BENCHMARK (dilated_conv_layer)->ArgsProduct ({ { 1, 8, 256 }, { 64, 512 } });
BENCHMARK (dilated_conv_bare_products)->ArgsProduct ({ { 1, 8, 256 }, { 64, 512 } });
BENCHMARK (activation_tanh)->Arg (512);
