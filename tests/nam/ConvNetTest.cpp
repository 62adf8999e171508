/*
 * Tests the ConvNet model built from a JSON document against a scalar reference. walk_weights
 * draws a weight list in file order: per stage, two grouped taps, then either batchnorm values or
 * a plain bias, then a pointwise head. It can also fill a RefModel from that same walk, and
 * reference_output runs that RefModel over a whole signal. The model runs the same input in blocks
 * and must match it. Further tests pin the exact weight count, warm-up length, a failed Reset
 * leaving the model usable, finite output for extreme input, and a table of refused configs.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "RecurrentConvTestSupport.h"
#include "nam/convnet.h"

using namespace sumira_test;

namespace
{
// Mapped to the config strings "Tanh" and "ReLU".
enum class Act
{
    tanh,
    relu
};

// Mirrors the config keys. `groups` applies to every stage, and the head maps `channels` to
// `out_channels`.
struct ConvNetShape
{
    int channels;
    std::vector<int> dilations;
    bool batchnorm;
    Act activation;
    int groups, in_channels, out_channels;
};

nlohmann::json convnet_config (const ConvNetShape& s)
{
    return { { "channels", s.channels },         { "dilations", s.dilations },
             { "batchnorm", s.batchnorm },       { "activation", s.activation == Act::tanh ? "Tanh" : "ReLU" },
             { "groups", s.groups },             { "in_channels", s.in_channels },
             { "out_channels", s.out_channels } };
}

// One stage of the reference, read from the flat list in file order.
struct RefStage
{
    int in = 0, dilation = 1;
    // tap[0] looks `dilation` frames back and tap[1] reads the current frame (see the delay in
    // reference_output).
    std::vector<std::vector<float>> tap[2]; // [k][out][in], zero outside the groups
    // `bias` is used without batchnorm; `scale` and `shift` hold batchnorm folded into one
    // multiply-add per channel.
    std::vector<float> bias, scale, shift;
};

struct RefModel
{
    std::vector<RefStage> stages;
    std::vector<std::vector<float>> head_w;
    std::vector<float> head_b;
};

// Walks the structure, drawing each weight (variances kept positive) or reading
// it back from `weights` when given; returns the flat list either way.
std::vector<float> walk_weights (const ConvNetShape& s, RefModel* model, const std::vector<float>* weights)
{
    // A fixed seed makes every generating walk of one shape return the same list, which
    // TakesExactlyItsWeights relies on.
    std::mt19937 generator (17);
    std::uniform_real_distribution<float> any (-0.5f, 0.5f), positive (0.5f, 1.5f);
    std::vector<float> list;
    auto take = [&] (bool is_variance)
    {
        // When reading back, list.size() is the index of the next unread value, so the returned
        // list repeats the given one.
        const float v = weights ? (*weights)[list.size()] : (is_variance ? positive (generator) : any (generator));
        list.push_back (v);
        return v;
    };
    const int C = s.channels;
    for (std::size_t i = 0; i < s.dilations.size(); ++i)
    {
        RefStage stage;
        stage.in = i == 0 ? s.in_channels : C;
        stage.dilation = s.dilations[i];
        for (auto& t : stage.tap)
            t.assign (static_cast<std::size_t> (C), std::vector<float> (static_cast<std::size_t> (stage.in), 0.0f));
        // Per-group output and input counts. The loops run group, output, input, tap, with the tap
        // innermost, the order the file is expected to use.
        const int o = C / s.groups, in = stage.in / s.groups;
        for (int g = 0; g < s.groups; ++g)
            for (int r = 0; r < o; ++r)
                for (int c = 0; c < in; ++c)
                    for (int k = 0; k < 2; ++k)
                        stage.tap[k][g * o + r][g * in + c] = take (false);
        if (s.batchnorm)
        {
            std::vector<float> mean, var, w, b;
            for (int c = 0; c < C; ++c)
                mean.push_back (take (false));
            for (int c = 0; c < C; ++c)
                var.push_back (take (true));
            for (int c = 0; c < C; ++c)
                w.push_back (take (false));
            for (int c = 0; c < C; ++c)
                b.push_back (take (false));
            // When generating, epsilon is fixed at 1e-5 and still appended, so it takes a slot in
            // the list; when reading, it comes from the list.
            const float eps = weights ? take (false) : (list.push_back (1e-5f), 1e-5f);
            for (int c = 0; c < C; ++c)
            {
                // Folds (x - mean) x w / sqrt(eps + var) + b into x x scale + shift.
                stage.scale.push_back (w[c] / std::sqrt (eps + var[c]));
                stage.shift.push_back (b[c] - mean[c] * stage.scale[c]);
            }
        }
        else
            for (int c = 0; c < C; ++c)
                stage.bias.push_back (take (false));
        if (model)
            model->stages.push_back (stage);
    }
    // The head takes out_channels x C weights row by row, then out_channels biases.
    std::vector<std::vector<float>> head_w (static_cast<std::size_t> (s.out_channels), std::vector<float> (static_cast<std::size_t> (C)));
    std::vector<float> head_b;
    for (auto& row : head_w)
        for (auto& v : row)
            v = take (false);
    for (int k = 0; k < s.out_channels; ++k)
        head_b.push_back (take (false));
    if (model)
    {
        model->head_w = head_w;
        model->head_b = head_b;
    }
    return list;
}

// The whole signal at once: y[o][t] = sum over taps and inputs of w * x[t - delay], zero before the start.
std::vector<std::vector<double>> reference_output (const ConvNetShape& s, const RefModel& model,
                                                   const std::vector<std::vector<double>>& input)
{
    // Frame count comes from the first channel, so input must be non-empty.
    const std::size_t frames = input.front().size();
    std::vector<std::vector<float>> x;
    for (const auto& channel : input)
        x.emplace_back (channel.begin(), channel.end());
    for (const auto& stage : model.stages)
    {
        std::vector<std::vector<float>> y (static_cast<std::size_t> (s.channels), std::vector<float> (frames));
        for (int o = 0; o < s.channels; ++o)
            for (std::size_t t = 0; t < frames; ++t)
            {
                float sum = 0.0f;
                for (int k = 0; k < 2; ++k)
                {
                    // k 0 delays by `dilation` and k 1 by 0. Frames before the start are skipped,
                    // which reads them as zero.
                    const std::size_t delay = static_cast<std::size_t> ((1 - k) * stage.dilation);
                    if (t < delay)
                        continue;
                    for (int i = 0; i < stage.in; ++i)
                        sum += stage.tap[k][o][i] * x[i][t - delay];
                }
                // Batchnorm replaces the bias rather than adding to it.
                float v = s.batchnorm ? sum * stage.scale[o] + stage.shift[o] : sum + stage.bias[o];
                y[o][t] = s.activation == Act::tanh ? std::tanh (v) : std::max (v, 0.0f) ;
            }
        // Each stage's output becomes the next stage's input.
        x = y;
    }
    std::vector<std::vector<double>> out (static_cast<std::size_t> (s.out_channels), std::vector<double> (frames));
    for (int k = 0; k < s.out_channels; ++k)
        for (std::size_t t = 0; t < frames; ++t)
        {
            // The head has no activation.
            float sum = model.head_b[k];
            for (int c = 0; c < s.channels; ++c)
                sum += model.head_w[k][c] * x[c][t];
            out[k][t] = sum;
        }
    return out;
}

class ConvNetMatchesReference : public testing::TestWithParam<ConvNetShape>
{
};

TEST_P (ConvNetMatchesReference, WholeSignal)
{
    const ConvNetShape shape = GetParam();
    RefModel reference;
    const auto weights = walk_weights (shape, &reference, nullptr);
    auto model = build_and_reset (model_document ("ConvNet", convnet_config (shape), weights), 64);

    std::vector<std::vector<double>> input;
    for (int c = 0; c < shape.in_channels; ++c)
        input.push_back (random_signal (900, 30 + static_cast<unsigned> (c)));
    // Run in blocks of 64, against a reference computed in one pass.
    const auto output = run_blocks (*model, input, 64);
    const auto expected = reference_output (shape, reference, input);
    for (int k = 0; k < shape.out_channels; ++k)
        for (std::size_t t = 0; t < expected[k].size(); ++t)
            ASSERT_NEAR (output[k][t], expected[k][t], 1e-5 * (1.0 + std::abs (expected[k][t])))
                << "frame " << t << " channel " << k;
}

INSTANTIATE_TEST_SUITE_P (
    Shapes, ConvNetMatchesReference,
    testing::Values (ConvNetShape { 2, { 1, 2 }, false, Act::tanh, 1, 1, 1 }, ConvNetShape { 2, { 1, 2 }, true, Act::tanh, 1, 1, 1 },
                     ConvNetShape { 3, { 1, 2, 4, 8, 16 }, true, Act::relu, 1, 1, 1 },
                     ConvNetShape { 4, { 3, 1 }, false, Act::tanh, 2, 2, 2 }, // grouped
                     ConvNetShape { 2, { 2, 1, 5 }, true, Act::relu, 2, 2, 3 } // first stage depthwise
                     ));

TEST (ConvNet, TakesExactlyItsWeights)
{
    ConvNetShape plain { 2, { 1, 2 }, false, Act::tanh, 1, 1, 1 };
    ConvNetShape normed = plain;
    normed.batchnorm = true;
    // Plain: stage 0 has 2 x 1 x 2 + 2 = 6, stage 1 has 2 x 2 x 2 + 2 = 10, head 2 + 1 = 3, total
    // 19. Batchnorm swaps each 2-value bias for 4 x 2 + 1 = 9, giving 33.
    ASSERT_EQ (walk_weights (plain, nullptr, nullptr).size(), 19u);
    ASSERT_EQ (walk_weights (normed, nullptr, nullptr).size(), 33u);

    for (const auto& [shape, count] : { std::pair { plain, 19u }, std::pair { normed, 33u } })
    {
        auto weights = walk_weights (shape, nullptr, nullptr);
        nam::ModelFileRecord record;
        EXPECT_NO_THROW (nam::build_model (model_document ("ConvNet", convnet_config (shape), weights), record, false));

        // One extra value must be refused as unread.
        weights.push_back (0.5f);
        expect_refused (model_document ("ConvNet", convnet_config (shape), weights), ErrorKind::runtime,
                        "Didn't touch all the weights when initializing ConvNet");
        // One value short must be refused as running out.
        weights.resize (count - 1);
        expect_refused (model_document ("ConvNet", convnet_config (shape), weights), ErrorKind::runtime, "weights ended early");
    }
}

TEST (ConvNet, WarmUpCoversTheDilations)
{
    const ConvNetShape shape { 2, { 1, 2, 4, 8 }, false, Act::tanh, 1, 1, 1 };
    nam::ModelFileRecord record;
    auto model = nam::build_model (model_document ("ConvNet", convnet_config (shape), walk_weights (shape, nullptr, nullptr)),
                                   record, false);
    // Dilations 1 + 2 + 4 + 8 = 15. The test pins warm-up at 16 and the buffer's receptive field
    // at 8.
    EXPECT_EQ (model->warm_up_sample_count(), 16);
    EXPECT_EQ (dynamic_cast<nam::Buffer&> (*model).get_receptive_field(), 8);
}

TEST (ConvNet, AResetThatThrowsKeepsThePreviousSize)
{
    const ConvNetShape shape { 2, { 1, 2, 4 }, true, Act::tanh, 1, 1, 1 };
    const auto document = model_document ("ConvNet", convnet_config (shape), walk_weights (shape, nullptr, nullptr));
    auto reference = build_and_reset (document, 64);
    auto model = build_and_reset (document, 64);

    // 2^27 frames of history overflow 32-bit arithmetic.
    EXPECT_THROW (model->Reset (48000.0, 1 << 27), std::length_error); // input history beyond 32 bits
    EXPECT_EQ (model->get_max_buffer_size(), 64);

    const std::vector<std::vector<double>> input { random_signal (640, 9) };
    std::vector<std::vector<double>> output;
    ASSERT_NO_THROW (output = run_blocks (*model, input, 64));
    // Output equal to an untouched model's shows the failed Reset left the state intact.
    EXPECT_EQ (output, run_blocks (*reference, input, 64));
}

// Huge samples saturate the fast tanh and non-finite ones enter as silence:
// whatever the input, the output stays finite.
TEST (ConvNet, HugeAndNonFiniteInputsLeaveFiniteOutput)
{
    const ConvNetShape shape { 3, { 1, 2 }, false, Act::tanh, 1, 1, 1 };
    auto config = convnet_config (shape);
    // Swaps in the fast tanh, keeping the same weight layout.
    config["activation"] = "Fasttanh";
    auto model = build_and_reset (model_document ("ConvNet", config, walk_weights (shape, nullptr, nullptr)), 64);

    std::vector<double> input = random_signal (256, 4);
    const double specials[] { 1e30, -1e30, 3e38, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e300 };
    for (std::size_t i = 0; i < std::size (specials); ++i)
        input[10 + 20 * i] = specials[i];
    for (const double sample : run_mono (*model, input, 64))
        ASSERT_TRUE (std::isfinite (sample));
}

using BadConvNet = RefusedConfig;

class ConvNetRefuses : public testing::TestWithParam<BadConvNet>
{
};

TEST_P (ConvNetRefuses, BadConfig)
{
    expect_config_refused ("ConvNet", GetParam());
}

// groups, in_channels and out_channels are omitted. The "groups 2" message below shows in_channels
// taken as 1 when absent.
nlohmann::json good_config()
{
    return { { "channels", 2 }, { "dilations", { 1, 2 } }, { "batchnorm", false }, { "activation", "Tanh" } };
}

nlohmann::json with (const char* key, nlohmann::json value)
{
    // Changes one key of a good config.
    auto config = good_config();
    config[key] = std::move (value);
    return config;
}

nlohmann::json without (const char* key)
{
    // Removes one key of a good config.
    auto config = good_config();
    config.erase (key);
    return config;
}

// 19 equals the good config's weight count (see TakesExactlyItsWeights), and 3 equals its head
// alone, the only part left when dilations are empty. Cases are named by index because their
// descriptions contain spaces.
INSTANTIATE_TEST_SUITE_P (
    Table, ConvNetRefuses,
    testing::Values (
        BadConvNet { "no channels", without ("channels"), 19, ErrorKind::runtime, "ConvNet config is missing \"channels\"" },
        BadConvNet { "no dilations", without ("dilations"), 19, ErrorKind::runtime, "ConvNet config is missing \"dilations\"" },
        BadConvNet { "no batchnorm", without ("batchnorm"), 19, ErrorKind::runtime, "ConvNet config is missing \"batchnorm\"" },
        BadConvNet { "no activation", without ("activation"), 19, ErrorKind::runtime,
                     "ConvNet config is missing \"activation\"" },
        BadConvNet { "dilations not a list", with ("dilations", 3), 19, ErrorKind::json_type, "type must be array, but is number" },
        BadConvNet { "dilation a string", with ("dilations", { 1, "2" }), 19, ErrorKind::json_type,
                     "type must be number, but is string" },
        BadConvNet { "batchnorm a number", with ("batchnorm", 1), 19, ErrorKind::json_type, "type must be boolean, but is number" },
        BadConvNet { "unknown activation", with ("activation", "tanh"), 19, ErrorKind::runtime, "Unknown activation type: tanh" },
        BadConvNet { "empty dilations", with ("dilations", nlohmann::json::array()), 3, ErrorKind::invalid_argument,
                     "ConvNet needs at least one dilation" },
        BadConvNet { "dilation 0", with ("dilations", { 1, 0 }), 19, ErrorKind::invalid_argument,
                     "ConvNet dilations must be at least 1, got 0" },
        BadConvNet { "negative dilation", with ("dilations", { -2 }), 19, ErrorKind::invalid_argument,
                     "ConvNet dilations must be at least 1, got -2" },
        BadConvNet { "channels 0", with ("channels", 0), 19, ErrorKind::invalid_argument, "ConvNet channels must be at least 1" },
        BadConvNet { "groups 0", with ("groups", 0), 19, ErrorKind::invalid_argument, "ConvNet groups must be at least 1" },
        BadConvNet { "groups not dividing in_channels", with ("groups", 2), 19, ErrorKind::runtime,
                     "in_channels (1) must be divisible by numGroups (2)" },
        BadConvNet { "out_channels 0", with ("out_channels", 0), 19, ErrorKind::runtime, "Channel counts must be positive" },
        BadConvNet { "dilation sum beyond 32 bits", with ("dilations", { 2000000000, 2000000000 }), 19,
                     ErrorKind::invalid_argument, "their sum must fit a 32-bit integer" },
        BadConvNet { "channels beyond int", with ("channels", 1e10), 19, ErrorKind::invalid_argument,
                     "does not fit a 32-bit integer" },
        BadConvNet { "stage beyond 32 bits", { { "channels", 50000 }, { "in_channels", 50000 }, { "dilations", { 1 } }, { "batchnorm", false }, { "activation", "Tanh" } }, 19,
                     ErrorKind::invalid_argument, "ConvNet stage with 50000 inputs and 50000 channels is too large" },
        BadConvNet { "huge stages, short file (refused before allocating)", with ("channels", 4000), 19, ErrorKind::runtime,
                     "weights ended early" },
        BadConvNet { "huge input history, short file (refused before allocating)", with ("in_channels", 20000000), 19,
                     ErrorKind::runtime, "weights ended early" }),
    [] (const testing::TestParamInfo<BadConvNet>& info) { return "case" + std::to_string (info.index); });
} // namespace
