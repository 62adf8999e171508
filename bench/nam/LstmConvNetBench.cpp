// LSTM and ConvNet models built from model documents, run block by block.
//
// Counter: rtf, processing time over audio time at 48 kHz (see RealTimeFactor.h).

#include "BenchSignals.h"
#include "InstructionSets.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"

namespace
{
constexpr double sample_rate = 48000.0;

std::unique_ptr<nam::DSP> build (const char* architecture, const nlohmann::json& config, std::vector<float> weights, int block)
{
    const nlohmann::json document = { { "version", "0.5.0" },  { "architecture", architecture }, { "config", config },
                                      { "weights", weights }, { "sample_rate", sample_rate } };
    nam::ModelFileRecord record;
    auto model = nam::build_model (document, record, false);
    model->set_warm_up_on_reset (false);
    model->Reset (sample_rate, block);
    return model;
}

// Arguments: layers, hidden size, block size, instruction set (0 x86-64-v3,
// 1 AVX-512). Mono; times are processor time (see InstructionSets.h).
void lstm_model (benchmark::State& state)
{
    const int layers = static_cast<int> (state.range (0)), hidden = static_cast<int> (state.range (1));
    const int block = static_cast<int> (state.range (2));
    if (! select_instruction_set (state, state.range (3)))
        return;
    std::size_t count = static_cast<std::size_t> (hidden + 1);
    for (int l = 0; l < layers; ++l)
        count += static_cast<std::size_t> (4 * hidden * ((l == 0 ? 1 : hidden) + hidden) + 6 * hidden);
    auto model = build ("LSTM", { { "num_layers", layers }, { "input_size", 1 }, { "hidden_size", hidden } },
                        sumira_test::random_values (count, 1, -0.3f, 0.3f), block);
    run_mono_blocks (state, *model, block, 2, sample_rate);
}
BENCHMARK (lstm_model)
    ->ArgNames ({ "layers", "hidden", "block", "isa" })
    ->ArgsProduct ({ { 1 }, { 1, 8, 16, 24, 32 }, { 64, 512 }, { 0, 1 } })
    ->ArgsProduct ({ { 2 }, { 16 }, { 64, 512 }, { 0, 1 } });

// Arguments: block size, instruction set. A common ConvNet shape: 16
// channels, dilations 1 to 256, batch normalisation, Tanh.
void convnet_model (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    if (! select_instruction_set (state, state.range (1)))
        return;
    const int channels = 16;
    const std::vector<int> dilations { 1, 2, 4, 8, 16, 32, 64, 128, 256 };
    std::size_t count = static_cast<std::size_t> (channels + 1);
    for (std::size_t i = 0; i < dilations.size(); ++i)
        count += static_cast<std::size_t> (2 * (i == 0 ? 1 : channels) * channels + 4 * channels + 1);
    // Positive weights keep the batch-norm variances positive.
    auto model = build ("ConvNet",
                        { { "channels", channels }, { "dilations", dilations }, { "batchnorm", true }, { "activation", "Tanh" } },
                        sumira_test::random_values (count, 1, 0.01f, 0.15f), block);
    run_mono_blocks (state, *model, block, 2, sample_rate);
}
BENCHMARK (convnet_model)->ArgsProduct ({ { 32, 64, 128, 512 }, { 0, 1 } });
} // namespace
