// Model files whose configuration claims sizes far beyond what their weights
// pay for, or whose rate or weights would hang or poison the model, must be
// refused with a clear error, without first allocating the gigabytes those
// sizes would take; their near misses load within the same budget.

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "HeapWatch.h"
#include "nam/dsp.h"

namespace
{
using json = nlohmann::json;

// What building and preparing one model may hold at once before it is refused.
constexpr std::size_t heap_budget = 64u << 20;

json model_file (const char* architecture, json config, std::vector<float> weights, double sample_rate = 48000.0)
{
    return json { { "version", "0.5.0" },
                  { "architecture", architecture },
                  { "config", std::move (config) },
                  { "weights", std::move (weights) },
                  { "sample_rate", sample_rate } };
}

json model_file (const char* architecture, json config, std::size_t weight_count, double sample_rate = 48000.0)
{
    return model_file (architecture, std::move (config), std::vector<float> (weight_count, 0.01f), sample_rate);
}

// One layer of two cells: 39 weights.
json small_lstm (double sample_rate)
{
    return model_file ("LSTM", json { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 2 } }, 39, sample_rate);
}

json linear (int channels, int taps, double sample_rate)
{
    return model_file ("Linear", json { { "receptive_field", taps }, { "bias", false }, { "in_channels", channels }, { "out_channels", channels } },
                       static_cast<std::size_t> (taps), sample_rate);
}

// One batch-normalised stage of one channel: two taps, then mean, variance,
// weight, bias and epsilon, then the head's weight and bias.
json convnet_batchnorm (float variance, float epsilon, float weight = 1.0f)
{
    json config { { "channels", 1 }, { "dilations", { 1 } }, { "batchnorm", true }, { "activation", "Tanh" } };
    return model_file ("ConvNet", config, { 0.5f, 0.5f, 0.0f, variance, weight, 0.0f, epsilon, 1.0f, 0.0f });
}

json wavenet_array (int channels, int dilation, int kernel_size = 2)
{
    return json { { "input_size", 1 },   { "condition_size", 1 },     { "channels", channels }, { "head_size", 1 },
                  { "head_bias", false }, { "kernel_size", kernel_size }, { "dilations", { dilation } },
                  { "activation", "Tanh" } };
}

json wavenet (json array, int in_channels = 1)
{
    return json { { "layers", { std::move (array) } }, { "head_scale", 1.0 }, { "in_channels", in_channels } };
}

json convnet (int channels, int dilation, int in_channels = 1, int groups = 1)
{
    return json { { "channels", channels }, { "dilations", { dilation } }, { "batchnorm", false }, { "activation", "Tanh" },
                  { "groups", groups },     { "in_channels", in_channels } };
}

// Builds and prepares the model as the capture reader does.
void build_and_prepare (const json& file)
{
    auto model = nam::build_model (file, false);
    model->Reset (48000.0, 512);
}

struct HostileFile
{
    const char* name;
    std::function<json()> make;
    const char* message; // part of the refusal's text; null for a near miss that loads
};

std::ostream& operator<< (std::ostream& stream, const HostileFile& hostile)
{
    return stream << hostile.name;
}

class HostileModelFile : public ::testing::TestWithParam<HostileFile>
{
};

TEST_P (HostileModelFile, IsRefusedClearlyOrLoadsWithoutHugeAllocations)
{
    const json file = GetParam().make();

    std::string message;
    std::size_t peak = 0;
    {
        HeapWatch watch;
        Eigen::internal::set_is_malloc_allowed (true); // only the amount is watched here
        try
        {
            build_and_prepare (file);
        }
        catch (const std::bad_alloc&)
        {
            message = "std::bad_alloc";
        }
        catch (const std::exception& e)
        {
            message = e.what();
        }
        peak = watch.peak_bytes();
    }

    EXPECT_NE (message, "std::bad_alloc");
    if (GetParam().message == nullptr)
        EXPECT_EQ (message, "") << "a near miss must load";
    else
        EXPECT_NE (message.find (GetParam().message), std::string::npos) << "refused with: \"" << message << "\"";
    EXPECT_LE (peak, heap_budget) << "held " << (peak >> 20) << " MB at most";
}

INSTANTIATE_TEST_SUITE_P (
    Cases, HostileModelFile,
    ::testing::Values (
        // Layers would allocate their matrices before the weight count is checked.
        HostileFile { "wavenet_12000_channels", [] { return model_file ("WaveNet", wavenet (wavenet_array (12000, 1)), 3); },
                      "Weight mismatch: provided 3 weights, but the model expects more." },
        HostileFile { "wavenet_30000_channels", [] { return model_file ("WaveNet", wavenet (wavenet_array (30000, 1)), 3); },
                      "Weight mismatch: provided 3 weights, but the model expects more." },
        // Per-channel arrays sized before anything else is checked.
        HostileFile { "lstm_1e9_out_channels",
                      []
                      {
                          return model_file ("LSTM", json { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 2 }, { "out_channels", 1000000000 } },
                                             39);
                      },
                      "Channel counts must not exceed 65536" },
        HostileFile { "wavenet_1e9_in_channels", [] { return model_file ("WaveNet", wavenet (wavenet_array (1, 1), 1000000000), 9); },
                      "Channel counts must not exceed 65536" },
        // Groups that do not divide in_channels stop the ConvNet's own count.
        HostileFile { "convnet_1e9_in_channels_3_groups", [] { return model_file ("ConvNet", convnet (3, 1, 1000000000, 3), 5); },
                      "Channel counts must not exceed 65536" },
        // Histories sized from one huge dilation; the weights are exactly right.
        HostileFile { "wavenet_dilation_4e8", [] { return model_file ("WaveNet", wavenet (wavenet_array (1, 400000000)), 9); },
                      "too large" },
        HostileFile { "wavenet_kernel_3_dilation_2e7", [] { return model_file ("WaveNet", wavenet (wavenet_array (1, 20000000, 3)), 10); },
                      "too large" },
        // Each layer's look-back is allowed, but 64 channels of it are not.
        HostileFile { "wavenet_64_channels_two_long_layers",
                      []
                      {
                          json array = wavenet_array (64, 1 << 21, 3);
                          array["dilations"] = { 1 << 21, 1 << 21 };
                          array["head_size"] = 1;
                          return model_file ("WaveNet", wavenet (array), 64 + 2 * (64 * 64 * 3 + 64 + 64 + 64 * 64 + 64) + 64 + 1);
                      },
                      "histories are too large" },
        HostileFile { "convnet_64_channels_long_stages",
                      []
                      {
                          json config = convnet (64, 1 << 18);
                          config["dilations"] = { 1 << 18, 1 << 18, 1 << 18, 1 << 18 };
                          return model_file ("ConvNet", config, (2 * 64 + 64) + 3 * (2 * 64 * 64 + 64) + 65);
                      },
                      "histories are too large" },
        HostileFile { "convnet_64_inputs_long_history", [] { return model_file ("ConvNet", convnet (1, 1 << 18, 64), 2 * 64 + 1 + 2); },
                      "too large" },
        HostileFile { "convnet_dilation_3e7", [] { return model_file ("ConvNet", convnet (1, 30000000), 5); }, "too large" },
        // A slimmable WaveNet lists every width it may run at.
        HostileFile { "slimmable_wavenet_12000_channels",
                      []
                      {
                          json array = wavenet_array (12000, 1);
                          array["bottleneck"] = 12000;
                          array["slimmable"] = json { { "method", "slice_channels_uniform" } };
                          return model_file ("WaveNet", wavenet (array), 3);
                      },
                      "Weight mismatch: provided 3 weights, but the model expects more." },
        HostileFile { "slimmable_wavenet_1e9_channels",
                      []
                      {
                          json array = wavenet_array (1000000000, 1);
                          array["bottleneck"] = 1000000000;
                          array["slimmable"] = json { { "method", "slice_channels_uniform" } };
                          return model_file ("WaveNet", wavenet (array), 3);
                      },
                      "too large" },
        // 4000 groups of 2 x 2: a 240 KB file whose grouped layer is kept as one dense matrix.
        HostileFile { "convnet_8000_channels_4000_groups",
                      [] { return model_file ("ConvNet", convnet (8000, 1, 8000, 4000), 2 * 8000 * 2 + 8000 + 8000 + 1); },
                      "Grouped convolution of 8000 to 8000 channels in 4000 groups is too large." },
        // 4096 inputs of a one-sample look-back: each history still grows to 32 blocks.
        HostileFile { "convnet_4096_inputs_short_history", [] { return model_file ("ConvNet", convnet (1, 1, 4096), 2 * 4096 + 1 + 2); },
                      "Input histories of 4096 channels of 32768 samples are too large" },
        // The LSTM warms up for half a second at the file's rate: 4e9 would run for minutes.
        HostileFile { "lstm_sample_rate_4e9", [] { return small_lstm (4.0e9); },
                      "Model sample rate must be between 8000 and 384000 Hz, got 4e+09." },
        HostileFile { "lstm_sample_rate_1e8", [] { return small_lstm (1.0e8); },
                      "Model sample rate must be between 8000 and 384000 Hz, got 1e+08." },
        HostileFile { "lstm_sample_rate_8_kHz", [] { return small_lstm (8000.0); }, nullptr },
        HostileFile { "lstm_sample_rate_384_kHz", [] { return small_lstm (384000.0); }, nullptr },
        // A response stretched by the rate ratio counts once per channel.
        HostileFile { "linear_64_channels_stretched_from_8_kHz", [] { return linear (64, 10000, 8000.0); },
                      "Linear responses of 60000 taps over 64 channels exceed the limit of 1048576 taps in all" },
        HostileFile { "linear_1024_channels_of_one_tap", [] { return linear (1024, 1, 48000.0); }, "Linear input buffer is too large" },
        HostileFile { "linear_largest_total", [] { return linear (1, 1 << 20, 48000.0); }, nullptr },
        HostileFile { "linear_largest_total_stretched_from_8_kHz", [] { return linear (2, (1 << 20) / 12, 8000.0); }, nullptr },
        // Batch norm folded into a scale: the square root of a variance that is not positive is NaN.
        HostileFile { "convnet_batchnorm_negative_variance", [] { return convnet_batchnorm (-1.0f, 1e-5f); },
                      "ConvNet batch norm variance must be positive" },
        HostileFile { "convnet_batchnorm_variance_cancelling_epsilon", [] { return convnet_batchnorm (-1e-5f, 1e-5f); },
                      "ConvNet batch norm variance must be positive" },
        HostileFile { "convnet_batchnorm_infinite_variance", [] { return convnet_batchnorm (3e38f, 3e38f); },
                      "ConvNet batch norm variance must be positive" },
        HostileFile { "convnet_batchnorm_scale_beyond_float", [] { return convnet_batchnorm (0.0f, 1e-44f, 1e30f); },
                      "folds to a scale or shift beyond float range" },
        HostileFile { "convnet_batchnorm_zero_variance", [] { return convnet_batchnorm (0.0f, 1e-5f); }, nullptr }),
    [] (const ::testing::TestParamInfo<HostileFile>& info) { return std::string (info.param.name); });

// The meter itself: a block held inside the watch counts, one freed before it opened does not.
TEST (HostileModelFile, HeapWatchMeasuresPeakBytes)
{
    if (! HeapWatch::watches_malloc())
        GTEST_SKIP() << "malloc is not watched in this build";
    std::vector<char> before (8u << 20);
    before.clear();
    before.shrink_to_fit();
    HeapWatch watch;
    {
        std::vector<char> held (heap_budget * 2);
        held[0] = 1;
    }
    EXPECT_GE (watch.peak_bytes(), heap_budget * 2);
    EXPECT_LT (watch.peak_bytes(), heap_budget * 3);
}

// Wrapping a model in sequential layers may cost each level one copy of its
// configuration while the children are built, no more (it used to be three or
// four, so a 7 MB file nested 15 deep held hundreds of megabytes).
TEST (HostileModelFile, NestingKeepsAtMostOneCopyPerLevel)
{
    if (! HeapWatch::watches_malloc())
        GTEST_SKIP() << "malloc is not watched in this build";
    constexpr int levels = 15;
    constexpr int hidden = 250; // about 250 000 weights
    constexpr std::size_t weight_count = 4 * hidden * (1 + hidden) + 4 * hidden + 2 * hidden + hidden + 1;
    const json leaf = model_file ("LSTM", json { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", hidden } }, weight_count);
    json wrapped = leaf;
    for (int level = 0; level < levels; ++level)
        wrapped = json { { "version", "0.5.0" },
                         { "architecture", "Sequential" },
                         { "config", { { "models", { std::move (wrapped) } } } },
                         { "weights", json::array() } };

    auto peak_of = [] (const std::function<void()>& action)
    {
        HeapWatch watch;
        Eigen::internal::set_is_malloc_allowed (true);
        action();
        return watch.peak_bytes();
    };
    const std::size_t one_copy = peak_of ([&] { json copy = leaf.at ("weights"); });
    const std::size_t alone = peak_of ([&] { (void) nam::build_model (leaf, false); });
    const std::size_t nested = peak_of ([&] { (void) nam::build_model (wrapped, false); });
    EXPECT_LE (nested, alone + levels * one_copy)
        << "alone " << (alone >> 10) << " KB, nested " << (nested >> 10) << " KB, one copy " << (one_copy >> 10) << " KB";
}

// The same shapes at sane sizes build with the same weight counts, so the
// refusals above come from the sizes, not from a miscounted list.
TEST (HostileModelFile, SaneCounterpartsBuild)
{
    EXPECT_NO_THROW (build_and_prepare (model_file ("WaveNet", wavenet (wavenet_array (1, 4)), 9)));
    EXPECT_NO_THROW (build_and_prepare (model_file ("WaveNet", wavenet (wavenet_array (1, 2, 3)), 10)));
    EXPECT_NO_THROW (build_and_prepare (model_file ("ConvNet", convnet (1, 3), 5)));
    EXPECT_NO_THROW (build_and_prepare (model_file ("ConvNet", convnet (8, 1, 8, 4), 2 * 8 * 2 + 8 + 8 + 1)));
    EXPECT_NO_THROW (build_and_prepare (model_file ("ConvNet", convnet (3, 1, 3, 3), 2 * 3 + 3 + 3 + 1)));
}

// A wide ConvNet whose file really holds its weights stays proportionate:
// its scratch follows the block size, not the length of the input history.
TEST (HostileModelFile, WideConvNetStaysProportionate)
{
    const json file = model_file ("ConvNet", convnet (8000, 1), 2 * 8000 + 8000 + 8001);
    HeapWatch watch;
    Eigen::internal::set_is_malloc_allowed (true);
    EXPECT_NO_THROW (build_and_prepare (file));
    EXPECT_LE (watch.peak_bytes(), heap_budget) << "held " << (watch.peak_bytes() >> 20) << " MB";
}

// The limits sit far above any real capture: a long but honest look-back and
// many channels still load.
TEST (HostileModelFile, GenerousShapesStillLoad)
{
    EXPECT_NO_THROW (build_and_prepare (model_file ("ConvNet", convnet (1, 1 << 19), 5)));
    EXPECT_NO_THROW (build_and_prepare (model_file ("WaveNet", wavenet (wavenet_array (1, 1 << 20)), 9)));
    EXPECT_NO_THROW (build_and_prepare (model_file ("ConvNet", convnet (64, 1, 64, 16), 2 * 64 * 64 / 16 + 64 + 64 + 1)));
}
} // namespace
