/*
 * Builds a fixed list of named model documents with seeded weights, runs each one on a seeded
 * input, and writes or reads a text file of their outputs. reference_models assembles the
 * documents through the reference_detail helpers: LSTM and ConvNet weight counts are computed from
 * the config, while WaveNet counts come from the model's own refusal of an oversized weight list.
 * run_reference_model resets each model at 48000 Hz without warm-up and feeds reference_input in
 * cycling block lengths. write_reference_outputs emits lines that read_reference_outputs parses
 * back into a map keyed by model name.
 */
#pragma once

// A table of model files covering the architectures and every activation
// path of the runtime's kernels, with seeded weights and a seeded input, and
// the outputs they gave before the kernels were rewritten for speed, stored in
// tests/data/nam_reference_outputs.txt (written by write_reference_outputs
// from that earlier runtime). The instruction-set test holds every path to them.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "support/A2FastFile.h"
#include "support/RandomValues.h"

namespace sumira_test
{
struct ReferenceModel
{
    std::string name;
    nlohmann::json document;
};

namespace reference_detail
{
inline nlohmann::json document (const std::string& architecture, const nlohmann::json& config, std::vector<float> weights)
{
    // Every document uses the same version and a 48000 sample rate, the same rate
    // run_reference_model passes to Reset.
    return { { "version", "0.5.0" }, { "architecture", architecture }, { "config", config }, { "weights", weights }, { "sample_rate", 48000.0 } };
}

inline nlohmann::json lstm (int layers, int input_size, int hidden, int in_channels, int out_channels, unsigned seed)
{
    // The output layer takes out_channels * (hidden + 1) weights, and each layer adds 4 * hidden *
    // (inputs + hidden) + 6 * hidden. For lstm (1, 1, 3, 1, 1), that is 4 + (48 + 18) = 70
    // weights.
    std::size_t count = static_cast<std::size_t> (out_channels * (hidden + 1));
    for (int l = 0; l < layers; ++l)
        count += static_cast<std::size_t> (4 * hidden * ((l == 0 ? input_size : hidden) + hidden) + 6 * hidden);
    const nlohmann::json config = { { "num_layers", layers },     { "input_size", input_size },    { "hidden_size", hidden },
                                    { "in_channels", in_channels }, { "out_channels", out_channels } };
    return document ("LSTM", config, random_values (count, seed, -0.4f, 0.4f));
}

// A WaveNet layer array in the legacy head form; kernel 3 over the given dilations.
inline nlohmann::json array (int input_size, int channels, int head_size, const nlohmann::json& activation,
                             std::vector<int> dilations = { 1, 2, 4, 8 })
{
    return { { "input_size", input_size }, { "condition_size", 1 },   { "channels", channels },
             { "head_size", head_size },   { "head_bias", true },     { "kernel_size", 3 },
             { "dilations", dilations },   { "activation", activation }, { "gated", false } };
}

// Weights in file order for a WaveNet config: counted from the model's own
// refusal of a list that is too long ("assigned N weights").
inline nlohmann::json wavenet (nlohmann::json config, unsigned seed)
{
    // The count starts at 65536 zeros. If build_model throws and its message holds "assigned N",
    // skipping the 9 characters of "assigned " lets stoul read N, which replaces the count. With
    // no exception or no such text, the count stays at 65536.
    std::size_t count = 1 << 16;
    try
    {
        nam::ModelFileRecord record;
        nam::build_model (document ("WaveNet", config, std::vector<float> (count, 0.0f)), record, false);
    }
    catch (const std::exception& e)
    {
        const std::string message = e.what();
        const auto at = message.find ("assigned ");
        if (at != std::string::npos)
            count = std::stoul (message.substr (at + 9));
    }
    return document ("WaveNet", config, random_values (count, seed, -0.3f, 0.3f));
}

inline nlohmann::json two_arrays (int channels, const nlohmann::json& activation)
{
    // Ten dilations, 1 through 512. The second array takes the first's channels as input with half
    // as many channels: two_arrays (16) gives arrays of 16 channels with head 8, then 8 channels
    // with head 1.
    std::vector<int> dilations;
    for (int d = 1; d <= 512; d *= 2)
        dilations.push_back (d);
    return { { "layers", { array (1, channels, channels / 2, activation, dilations), array (channels, channels / 2, 1, activation, dilations) } },
             { "head_scale", 0.02 } };
}

inline nlohmann::json single (const nlohmann::json& layer_array)
{
    return { { "layers", { layer_array } }, { "head_scale", 0.3 } };
}
} // namespace reference_detail

inline std::vector<ReferenceModel> reference_models()
{
    using namespace reference_detail;
    using nlohmann::json;
    std::vector<ReferenceModel> models {
        { "lstm_1x3", lstm (1, 1, 3, 1, 1, 1) },
        { "lstm_2x4", lstm (2, 1, 4, 1, 1, 2) },
        { "lstm_3x5_two_channels", lstm (3, 2, 5, 2, 2, 3) },
        { "lstm_inputs_beyond_channels", lstm (2, 3, 4, 1, 3, 4) },
        { "lstm_no_layers", lstm (0, 1, 2, 1, 2, 5) },
        { "lstm_1x8", lstm (1, 1, 8, 1, 1, 6) },
        { "lstm_1x16", lstm (1, 1, 16, 1, 1, 7) },
        { "lstm_1x24", lstm (1, 1, 24, 1, 1, 8) },
        { "lstm_1x32", lstm (1, 1, 32, 1, 1, 9) },
        { "lstm_2x16", lstm (2, 1, 16, 1, 1, 10) },
        { "lstm_1x40", lstm (1, 1, 40, 1, 1, 11) },
        { "wavenet_16_8_tanh", wavenet (two_arrays (16, "Tanh"), 20) },
        { "wavenet_12_6_sigmoid", wavenet (two_arrays (12, "Sigmoid"), 21) },
    };
    // One single-array, 8-channel model per activation name, all with seed 22, so the activation
    // is the only thing that differs between them.
    for (const char* kind : { "Tanh", "Sigmoid", "SiLU", "Hardtanh", "ReLU", "LeakyReLU", "Fasttanh", "Softsign", "Hardswish" })
        models.push_back ({ std::string ("wavenet_8_") + kind, wavenet (single (array (1, 8, 1, kind)), 22) });
    models.push_back ({ "wavenet_5_prelu_slopes",
                        wavenet (single (array (1, 5, 2, json { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.3 } } })), 23) });
    {
        // Variants of one array each change one config field: gated on, gating_mode blended in
        // place of the gated key, FiLM entries added, or a post-stack head.
        auto gated = array (1, 16, 1, "Tanh");
        gated["gated"] = true;
        models.push_back ({ "wavenet_16_gated", wavenet (single (gated), 24) });
        auto blended = array (1, 6, 1, "SiLU");
        blended.erase ("gated");
        blended["gating_mode"] = "blended";
        models.push_back ({ "wavenet_6_blended", wavenet (single (blended), 25) });
        auto filmed = array (1, 4, 1, "Tanh");
        filmed["activation_pre_film"] = json::object();
        filmed["conv_post_film"] = json { { "shift", false } };
        models.push_back ({ "wavenet_4_films", wavenet (single (filmed), 26) });
        auto headed = single (array (1, 3, 2, "Sigmoid"));
        headed["head"] = { { "channels", 3 }, { "out_channels", 1 }, { "kernel_sizes", { 2, 1 } }, { "activation", "Tanh" } };
        models.push_back ({ "wavenet_post_stack_head", wavenet (headed, 27) });
    }
    {
        const std::vector<int> dilations { 1, 2, 4, 8, 16 };
        // The ConvNet count is 17 plus, per dilation, 2 * in * 16 + 4 * 16 + 1, where in is 1 for
        // the first layer and 16 after it. That gives 17 + 97 + 4 * 577 = 2422.
        std::size_t count = 17;
        for (std::size_t i = 0; i < dilations.size(); ++i)
            count += static_cast<std::size_t> (2 * (i == 0 ? 1 : 16) * 16 + 4 * 16 + 1);
        models.push_back ({ "convnet_16_tanh", document ("ConvNet",
                                                         { { "channels", 16 }, { "dilations", dilations }, { "batchnorm", true }, { "activation", "Tanh" } },
                                                         random_values (count, 28, 0.01f, 0.15f)) });
    }
    // a2_config and a2_weight_count supply the config and its exact weight count, so no refusal
    // probe is needed.
    models.push_back ({ "a2_fast_3", document ("WaveNet", a2_config (3), random_values (a2_weight_count (3), 29, -0.2f, 0.2f)) });
    return models;
}

// The input every reference model runs: seeded noise, in blocks of 64.
inline constexpr int reference_frames = 512;
// The block length is also the max block given to Reset, so every block that callers pass in
// `blocks` must stay within it.
inline constexpr int reference_block = 64;

inline std::vector<double> reference_input (unsigned channel)
{
    std::vector<double> input (reference_frames);
    // Each input channel uses seed 100 + channel, so channels differ from each other while every
    // run repeats exactly.
    const auto values = random_values (input.size(), 100 + channel, -0.6f, 0.6f);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = values[i];
    return input;
}

// The model's outputs, channel after channel; the blocks' lengths cycle
// through `blocks` (each at most reference_block).
inline std::vector<double> run_reference_model (const nlohmann::json& document, const std::vector<int>& blocks = { reference_block })
{
    nam::ModelFileRecord record;
    auto model = nam::build_model (document, record, false);
    // With warm-up off, processing starts from the state build_model produced, which is what the
    // stored outputs were taken from.
    model->set_warm_up_on_reset (false);
    model->Reset (48000.0, reference_block);
    std::vector<std::vector<double>> in, out;
    for (int c = 0; c < model->get_in_channels(); ++c)
        in.push_back (reference_input (static_cast<unsigned> (c)));
    out.assign (static_cast<std::size_t> (model->get_out_channels()), std::vector<double> (reference_frames, 0.0));
    std::vector<double*> ip (in.size()), op (out.size());
    std::size_t next = 0;
    for (int start = 0; start < reference_frames;)
    {
        // next cycles through `blocks`, and the final block is cut to the frames left. With { 48,
        // 64 }, four pairs reach 448, then 48 reaches 496, and the last 64 becomes 16.
        const int block = std::min (blocks[next++ % blocks.size()], reference_frames - start);
        for (std::size_t c = 0; c < in.size(); ++c)
            ip[c] = in[c].data() + start;
        for (std::size_t c = 0; c < out.size(); ++c)
            op[c] = out[c].data() + start;
        model->process_block (ip.data(), op.data(), block);
        start += block;
    }
    // With two output channels, entries 0 to 511 hold channel 0 and entries 512 to 1023 hold
    // channel 1.
    std::vector<double> all;
    for (const auto& channel : out)
        all.insert (all.end(), channel.begin(), channel.end());
    return all;
}

// The stored file: one line per model, its name then its outputs.
inline std::map<std::string, std::vector<double>> read_reference_outputs (const std::string& path)
{
    std::map<std::string, std::vector<double>> outputs;
    std::ifstream file (path);
    std::string line;
    while (std::getline (file, line))
    {
        std::istringstream fields (line);
        std::string name;
        // The first whitespace-separated field is the name. Number extraction stops at the first
        // field that is not a number, and a repeated name overwrites the earlier entry.
        fields >> name;
        std::vector<double> values;
        for (double v; fields >> v;)
            values.push_back (v);
        outputs[name] = values;
    }
    return outputs;
}

inline void write_reference_outputs (const std::string& path)
{
    std::ofstream file (path);
    // Each value is narrowed to float and printed with 9 significant digits, which is enough to
    // read back the same float exactly.
    file.precision (9);
    for (const auto& model : reference_models())
    {
        file << model.name;
        for (const double v : run_reference_model (model.document))
            file << ' ' << static_cast<float> (v);
        file << '\n';
    }
}
} // namespace sumira_test
