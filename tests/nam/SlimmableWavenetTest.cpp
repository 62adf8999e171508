/*
 * Tests the slimmable WaveNet's contract. It must recognise the "slimmable" marker in a config,
 * refuse unsupported setups and map a size in [0, 1] to per-array channel widths. A staged width
 * is swapped in at a block boundary, and the result must match an ordinary WaveNet built from
 * hand-sliced weights. Helpers build JSON configs and weight lists whose counts follow the layer
 * layout; the rich network's blocks are drawn once at full size and serialised either whole or as
 * their top-left corners. The switching tests check that the audio thread neither allocates nor
 * frees, and that collect_retired frees the swapped-out model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "nam/sequential.h"
#include "nam/slimmable_wavenet.h"
#include "nam/wavenet_config.h"
#include "support/AllocationCounter.h"
#include "ModelTestSupport.h"
#include "TestStageModel.h"

using nlohmann::json;
namespace slim = nam::slimmable_wavenet;

namespace
{
using sumira_test::error_of;
using sumira_test::random_signal;
using sumira_test::run_mono;

slim::SlimmableWavenet& as_slim (nam::DSP& model)
{
    // A model of any other type makes the cast throw std::bad_cast, so the test fails at the call
    // instead of reading a wrong object.
    return dynamic_cast<slim::SlimmableWavenet&> (model);
}

//==============================================================================
// One array of C channels (kernel 2, dilations 1 and 2, layer1x1, 1-tap head).
json simple_array (int channels, json slimmable)
{
    json array = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", channels },
        { "bottleneck", channels },
        { "kernel_size", 2 },
        { "dilations", { 1, 2 } },
        { "activation", "Tanh" },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
        { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", true } } },
    };
    // A null marker leaves the array plain, which is how the ordinary reference configs are built.
    if (! slimmable.is_null())
        array["slimmable"] = std::move (slimmable);
    return array;
}

std::size_t simple_weight_count (int c)
{
    // Per layer there is a 2-tap c-to-c conv (2c²) with c biases, a c-wide input mixin from the
    // single condition channel, and a c x c layer1x1 with c biases; for c = 4 this is 32 + 4 + 4 +
    // 16 + 4 = 60.
    const auto per_layer = static_cast<std::size_t> (c * c * 2 + c + c + c * c + c);
    // The rechannel from one input (c), two dilations, a one-output head (c weights plus a bias),
    // then one trailing value; c = 4 gives 4 + 120 + 5 + 1 = 130.
    return static_cast<std::size_t> (c) + 2 * per_layer + static_cast<std::size_t> (c + 1) + 1;
}

json uniform (json allowed = json())
{
    json marker = { { "method", "slice_channels_uniform" } };
    // Without kwargs no allowed_channels list is written, and the tests below expect every width
    // from 1 up to the array's channels to be allowed.
    if (! allowed.is_null())
        marker["kwargs"] = { { "allowed_channels", std::move (allowed) } };
    return marker;
}

json simple_config (int channels, json slimmable)
{
    return json { { "layers", json::array ({ simple_array (channels, std::move (slimmable)) }) }, { "head_scale", 1.0 } };
}

std::vector<float> random_weights (std::size_t count, unsigned seed)
{
    auto weights = sumira_test::random_values (count, seed, -0.4f, 0.4f);
    // The last value fills the head-scale slot that ends every weight count here; it is fixed at
    // 0.9 rather than drawn from the seed.
    weights.back() = 0.9f;
    return weights;
}

std::unique_ptr<nam::DSP> build_slimmable (const json& config, std::vector<float> weights)
{
    auto parsed = nam::wavenet::parse_wavenet_config (config, 48000.0);
    // Confirms the parser chose the slimmable config type, i.e. it saw the marker; an EXPECT does
    // not stop the test, so create still runs.
    EXPECT_NE (dynamic_cast<slim::SlimmableWavenetConfig*> (parsed.get()), nullptr);
    return parsed->create (std::move (weights), 48000.0);
}

//==============================================================================
// A rich two-array network: gated and plain layers, head1x1, all eight FiLM
// positions (with and without shift), a bottleneck wider than the channels,
// and a second array without layer1x1 and without head bias.
json rich_config (int c0, int b0, int c1, bool slimmable)
{
    // Array 1 takes c0 inputs, the width of array 0's layers, and array 0's head has c1 outputs,
    // so both follow the chosen widths when a narrow reference config is built.
    json array0 = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", c0 },
        { "bottleneck", b0 },
        { "kernel_size", 2 },
        { "dilations", { 1, 2 } },
        { "activation", "Tanh" },
        { "gating_mode", { "gated", "none" } },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
        { "head1x1", { { "active", true }, { "out_channels", 2 }, { "groups", 1 } } },
        { "head", { { "out_channels", c1 }, { "kernel_size", 1 }, { "bias", true } } },
        { "conv_pre_film", json::object() },
        { "conv_post_film", { { "shift", false } } },
        { "input_mixin_pre_film", json::object() },
        { "input_mixin_post_film", json::object() },
        { "activation_pre_film", json::object() },
        { "activation_post_film", { { "shift", false } } },
        { "layer1x1_post_film", { { "shift", false } } },
        { "head1x1_post_film", json::object() },
    };
    json array1 = {
        { "input_size", c0 },
        { "condition_size", 1 },
        { "channels", c1 },
        { "bottleneck", c1 },
        { "kernel_size", 3 },
        { "dilations", { 1 } },
        { "activation", "ReLU" },
        { "layer1x1", { { "active", false }, { "groups", 1 } } },
        { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", false } } },
    };
    // With slimmable false the same network is the general WaveNet reference; array 1 gets no
    // kwargs, so its widths are 1, 2 and 3.
    if (slimmable)
    {
        array0["slimmable"] = uniform (json { 2, 4 });
        array1["slimmable"] = uniform(); // 1, 2, 3
    }
    return json { { "layers", json::array ({ array0, array1 }) }, { "head_scale", 1.0 } };
}

// One weight block of the rich network, kept whole; its narrow form is its
// top-left corner (and the head of its bias).
struct WeightBlock
{
    // Only the convolutions have several taps: 2 in array 0, 3 in array 1.
    std::vector<Eigen::MatrixXf> taps; // rows x columns each
    Eigen::VectorXf bias;              // empty when the block has none
    // Size of the top-left corner kept when the block is serialised narrow.
    int kept_rows = 0, kept_columns = 0;
};

// Emits rows in order, each row's columns in order, and for each entry every tap before moving on;
// the bias follows the whole matrix. With 2 rows, 1 column and 2 taps the list is t0(0,0),
// t1(0,0), t0(1,0), t1(1,0), b0, b1.
void serialise (const WeightBlock& block, bool narrow, std::vector<float>& list)
{
    const auto& first = block.taps.front();
    const int rows = narrow ? block.kept_rows : static_cast<int> (first.rows());
    const int columns = narrow ? block.kept_columns : static_cast<int> (first.cols());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            for (const auto& tap : block.taps)
                list.push_back (tap.topLeftCorner (rows, columns) (r, c));
    // A block without bias adds nothing here; a narrow one keeps only the first rows of its bias.
    if (block.bias.size() > 0)
        for (int r = 0; r < rows; ++r)
            list.push_back (block.bias.head (rows) (r));
}

// The rich network's blocks in weight order, for full widths (4, 6, 3) and
// chosen widths c0, c1 (b0 = 6 x c0 / 4).
std::vector<WeightBlock> rich_blocks (int c0, int c1, std::mt19937& random)
{
    // Every block is drawn at its full size, so the same seed yields the same full weights
    // whatever c0 and c1 are; only the kept corner changes.
    std::uniform_real_distribution<float> spread (-0.4f, 0.4f);
    std::vector<WeightBlock> blocks;
    const auto add = [&] (int rows, int columns, int taps, bool bias, int kept_rows, int kept_columns)
    {
        WeightBlock block;
        for (int t = 0; t < taps; ++t)
            block.taps.push_back (Eigen::MatrixXf::NullaryExpr (rows, columns, [&] { return spread (random); }));
        if (bias)
            block.bias = Eigen::VectorXf::NullaryExpr (rows, [&] { return spread (random); });
        block.kept_rows = kept_rows;
        block.kept_columns = kept_columns;
        blocks.push_back (std::move (block));
    };

    // Full sizes of rich_config(4, 6, 3): 4 channels, bottleneck 6, head1x1 outputs 2, one
    // condition channel, 3 head outputs.
    const int C = 4, B = 6, O = 2, A = 1, H = 3;
    // The bottleneck shrinks with the channels and never below 1: c0 = 2 gives 3, c0 = 4 gives 6.
    const int b0 = std::max (1, B * c0 / C);
    add (C, 1, 1, false, c0, 1); // rechannel
    for (const bool gated : { true, false })
    {
        // A gated layer's conv and mixin produce twice the bottleneck rows, and the narrow form
        // keeps the first 2·b0 of them; for b0 = 3 that is 6 of 12 rows.
        const int W = gated ? 2 * B : B, w = gated ? 2 * b0 : b0;
        add (W, C, 2, true, w, c0);          // conv
        add (W, A, 1, false, w, A);          // input_mixin
        add (C, B, 1, true, c0, b0);         // layer1x1
        add (O, B, 1, true, O, b0);          // head1x1
        // FiLM blocks with shift hold scale and shift rows, hence twice the rows of what they
        // modulate, each fed from the one condition channel.
        add (2 * C, A, 1, true, 2 * c0, A);  // conv_pre_film, shift
        add (W, A, 1, true, w, A);           // conv_post_film
        add (2 * A, A, 1, true, 2 * A, A);   // input_mixin_pre_film, shift
        add (2 * W, A, 1, true, 2 * w, A);   // input_mixin_post_film, shift
        add (2 * W, A, 1, true, 2 * w, A);   // activation_pre_film, shift
        add (B, A, 1, true, b0, A);          // activation_post_film
        add (C, A, 1, true, c0, A);          // layer1x1_post_film
        add (2 * O, A, 1, true, 2 * O, A);   // head1x1_post_film, shift
    }
    add (H, O, 1, true, c1, O); // head_rechannel of array 0: head_size becomes array 1's width

    // Array 1 has one 3-tap layer and no layer1x1, so after its rechannel only the conv, the input
    // mixin and a bias-free head follow.
    add (3, C, 1, false, c1, c0); // rechannel of array 1
    add (3, 3, 3, true, c1, c1);  // conv
    add (3, A, 1, false, c1, A);  // input_mixin
    add (1, 3, 1, false, 1, c1);  // head_rechannel, no bias
    return blocks;
}

TEST (SlimmableWavenet, FullWidthEqualsTheGeneralWaveNet)
{
    std::mt19937 random (5);
    const auto blocks = rich_blocks (4, 3, random);
    std::vector<float> weights;
    for (const auto& block : blocks)
        serialise (block, false, weights);
    // The trailing 0.8 is the head scale that ends the weight list.
    weights.push_back (0.8f);

    auto slimmable = build_slimmable (rich_config (4, 6, 3, true), weights);
    // The same config without markers gives the ordinary WaveNet over the identical weight list.
    auto general = nam::wavenet::read_wavenet_config (rich_config (4, 6, 3, false), 48000.0).create (weights, 48000.0);
    // A fresh slimmable model runs at the widest entry of each array.
    EXPECT_EQ (as_slim (*slimmable).get_active_channels(), (std::vector<int> { 4, 3 }));
    EXPECT_EQ (slimmable->warm_up_sample_count(), general->warm_up_sample_count());

    slimmable->Reset (48000.0, 64);
    general->Reset (48000.0, 64);
    const auto input = random_signal (300, 1u, 0.8);
    // At full width the outputs must match exactly, not just closely.
    EXPECT_EQ (run_mono (*slimmable, input, 64), run_mono (*general, input, 64));
}

TEST (SlimmableWavenet, SlicedWidthEqualsAWaveNetOfHandExtractedBlocks)
{
    struct Case
    {
        double size;
        int c0, c1;
    };
    // Array 0 allows {2, 4} and array 1 {1, 2, 3}: size 0.4 is below array 0's 0.5 boundary (width
    // 2) but inside array 1's [1/3, 2/3) (width 2); 0.5 gives 4 and 2; 0.0 gives the smallest of
    // each.
    for (const auto& c : { Case { 0.0, 2, 1 }, Case { 0.5, 4, 2 }, Case { 0.4, 2, 2 } })
    {
        // Reseeding per case reproduces the same full weights, as each case only changes which
        // corner is kept.
        std::mt19937 random (9);
        const auto blocks = rich_blocks (c.c0, c.c1, random);
        std::vector<float> full, narrow;
        for (const auto& block : blocks)
        {
            serialise (block, false, full);
            serialise (block, true, narrow);
        }
        full.push_back (0.8f);
        narrow.push_back (0.8f);

        auto model = build_slimmable (rich_config (4, 6, 3, true), full);
        auto& slimmable = as_slim (*model);
        // slice_weights must produce exactly the hand-cut corners, in the same order.
        EXPECT_EQ (slimmable.slice_weights ({ c.c0, c.c1 }), narrow) << "size " << c.size;

        // Same bottleneck rule as rich_blocks, so the reference config fits the narrow blocks.
        const int b0 = std::max (1, 6 * c.c0 / 4);
        auto reference = nam::wavenet::read_wavenet_config (rich_config (c.c0, b0, c.c1, false), 48000.0).create (narrow, 48000.0);

        // Both are Reset before the size is set, so the staged model has to carry the remembered
        // Reset arguments into its first block.
        model->Reset (48000.0, 32);
        reference->Reset (48000.0, 32);
        slimmable.set_slimmable_size (c.size);
        EXPECT_EQ (slimmable.get_staged_channels(), (std::vector<int> { c.c0, c.c1 })) << "size " << c.size;

        const auto input = random_signal (200, 2u, 0.8);
        const auto output = run_mono (*model, input, 32);
        // The staged widths became active during run_mono, at its first block.
        EXPECT_EQ (slimmable.get_active_channels(), (std::vector<int> { c.c0, c.c1 }));
        const auto expected = run_mono (*reference, input, 32);
        double largest = 0.0;
        for (const double value : expected)
            largest = std::max (largest, std::fabs (value));
        // Rules out an output so small that the near-comparison below would pass trivially.
        ASSERT_GT (largest, 1e-2);
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_NEAR (output[i], expected[i], 1e-6) << "size " << c.size << " frame " << i;
    }
}

//==============================================================================
TEST (SlimmableWavenet, RecognisesTheMarker)
{
    struct Case
    {
        const char* name;
        json config;
        bool expected;
    };
    const json plain = simple_array (4, json());
    // Non-object entries in layers are skipped and a later marker still counts; a marker that is
    // not an object, or an object without a method, is no marker; only the top-level layers are
    // searched, so a marker found solely under "model" is missed.
    const std::vector<Case> cases {
        { "no layers", json { { "head_scale", 1 } }, false },
        { "layers not an array", json { { "layers", simple_array (4, uniform()) } }, false },
        { "no marker", json { { "layers", json::array ({ plain }) } }, false },
        { "element not an object", json { { "layers", json::array ({ 3, simple_array (4, uniform()) }) } }, true },
        { "marker not an object", json { { "layers", json::array ({ simple_array (4, "slice_channels_uniform") }) } }, false },
        { "empty method skipped", json { { "layers", json::array ({ simple_array (4, json::object()) }) } }, false },
        { "empty then uniform",
          json { { "layers", json::array ({ simple_array (4, json::object()), simple_array (4, uniform()) }) } }, true },
        { "marker only inside a wrapped model",
          json { { "model", simple_config (4, uniform()) }, { "layers", json::array ({ plain }) } }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (slim::is_slimmable_config (c.config), c.expected) << c.name;

    // An unknown method throws during recognition itself, not only when building.
    EXPECT_EQ (error_of ([] { slim::is_slimmable_config (simple_config (4, json { { "method", "prune" } })); }),
               "SlimmableWavenet: unsupported slimmable method 'prune'");
    // Later elements are not looked at once a marker is found.
    EXPECT_TRUE (slim::is_slimmable_config (json {
        { "layers", json::array ({ simple_array (4, uniform()), simple_array (4, json { { "method", "prune" } }) }) } }));
}

TEST (SlimmableWavenet, RefusesBadConfigurations)
{
    // One 16-channel weight list serves every case, since each case is expected to fail on its
    // configuration with the message given.
    const auto weights = random_weights (simple_weight_count (16), 1u);
    struct Case
    {
        const char* name;
        json config;
        std::string message;
    };
    json empty_and_uniform = simple_config (4, json::object());
    // An explicit empty method string, unlike the method-less object skipped during recognition,
    // is refused once another array carries a real marker.
    empty_and_uniform["layers"][0]["slimmable"] = json { { "method", "" } };
    empty_and_uniform["layers"].push_back (simple_array (4, uniform()));
    json with_head = simple_config (16, uniform());
    // A top-level "head" adds a post-stack head, which the slimmable model refuses.
    with_head["head"] = json { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } };

    // allowed_channels must be strictly ascending, each at least 1, and end with the array's
    // channel count; a non-list surfaces nlohmann's own type error unchanged.
    const std::vector<Case> cases {
        { "not ascending", simple_config (16, uniform (json { 8, 4, 16 })),
          "SlimmableWavenet: allowed_channels must be sorted ascending" },
        { "repeated entry", simple_config (16, uniform (json { 4, 4, 16 })),
          "SlimmableWavenet: allowed_channels must be sorted ascending" },
        { "last entry not the channels", simple_config (16, uniform (json { 4, 8 })),
          "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array" },
        { "zero channels", simple_config (16, uniform (json { 0, 16 })),
          "SlimmableWavenet: allowed_channels entries must be at least 1" },
        { "allowed_channels not a list", simple_config (16, uniform (json (16))),
          "[json.exception.type_error.302] type must be array, but is number" },
        { "empty method next to a marker", empty_and_uniform, "SlimmableWavenet: unsupported slimmable method ''" },
        { "post-stack head", with_head, "SlimmableWavenet: post-stack head is not supported" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (error_of ([&] { build_slimmable (c.config, weights); }), c.message) << c.name;

    // Direct construction: list count and the need for one slimmable array.
    auto params = nam::wavenet::read_wavenet_config (simple_config (4, json()), 48000.0).layers;
    const auto small = random_weights (simple_weight_count (4), 2u);
    // The per-array list needs one entry per layer array, and an empty outer list fails that
    // count; a single empty inner list then leaves no array slimmable.
    EXPECT_EQ (error_of ([&] { slim::SlimmableWavenet (params, {}, 1, 1.0f, false, json(), small, 48000.0); }),
               "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    EXPECT_EQ (error_of ([&] { slim::SlimmableWavenet (params, { {} }, 1, 1.0f, false, json(), small, 48000.0); }),
               "SlimmableWavenet: at least one layer array must have allowed_channels");
}

TEST (SlimmableWavenet, SizeChoosesTheChannels)
{
    auto model = build_slimmable (simple_config (16, uniform (json { 4, 8, 16 })), random_weights (simple_weight_count (16), 3u));
    auto& slimmable = as_slim (*model);
    const auto boundaries = slimmable.size_boundaries();
    // Three entries give two boundaries, at 1/3 and 2/3.
    ASSERT_EQ (boundaries.size(), 2u);
    EXPECT_DOUBLE_EQ (boundaries[0], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ (boundaries[1], 2.0 / 3.0);

    struct Case
    {
        double size;
        int channels;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> buffer (8, 0.0);
    double* io[] = { buffer.data() };
    // Out-of-range sizes clamp: below 0 gives the smallest width, above 1 or NaN the full width;
    // 0.34 lies just past 1/3 and picks 8.
    for (const auto& c : { Case { 0.0, 4 }, Case { 0.5, 8 }, Case { 0.7, 16 }, Case { 1.0, 16 }, Case { -3.0, 4 },
                           Case { nan, 16 }, Case { 7.0, 16 }, Case { 0.34, 8 } })
    {
        slimmable.set_slimmable_size (c.size);
        // A zero-frame block suffices for the swap; collect_retired then frees the old model
        // before the next case stages.
        model->process_block (io, io, 0); // the switch happens at a block boundary
        slimmable.collect_retired();
        EXPECT_EQ (slimmable.get_active_channels(), std::vector<int> { c.channels }) << "size " << c.size;
    }

    // Two arrays with lists of 2 and 4 entries.
    json two = simple_config (4, uniform (json { 2, 4 }));
    json second = simple_array (4, uniform());
    second["input_size"] = 4;
    // Array 0's head must give array 1's width (4), as in the rich network.
    two["layers"][0]["head"]["out_channels"] = 4;
    two["layers"].push_back (second);
    // Array 0: rechannel 4, two layers of 60, head 4 x 4 + 4; array 1: rechannel
    // 4 x 4, two layers of 60, head 4 + 1; then the head scale.
    const std::size_t count = (4 + 120 + 20) + (16 + 120 + 5) + 1;
    auto pair = build_slimmable (two, random_weights (count, 4u));
    // Array 0's two entries give 0.5 and array 1's four give 0.25, 0.5 and 0.75; the shared 0.5
    // appears once.
    EXPECT_EQ (as_slim (*pair).size_boundaries(), (std::vector<double> { 0.25, 0.5, 0.75 }));
}

TEST (SlimmableWavenet, WithoutKwargsEveryWidthIsAllowed)
{
    auto model = build_slimmable (simple_config (5, uniform()), random_weights (simple_weight_count (5), 6u));
    // Five channels with no list allow widths 1 to 5, so boundaries fall at each fifth and size 0
    // stages width 1.
    EXPECT_EQ (as_slim (*model).size_boundaries(), (std::vector<double> { 0.2, 0.4, 0.6, 0.8 }));
    as_slim (*model).set_slimmable_size (0.0);
    EXPECT_EQ (as_slim (*model).get_staged_channels(), std::vector<int> { 1 });
}

TEST (SlimmableWavenet, WrappedConfigIsReadFromModel)
{
    json wrapped = { { "model", simple_config (8, uniform (json { 4, 8 })) }, { "layers", json::array ({ simple_array (8, uniform (json { 4, 8 })) }) } };
    // The network under "model" is what gets built, starting at its full width of 8.
    auto model = build_slimmable (wrapped, random_weights (simple_weight_count (8), 7u));
    EXPECT_EQ (as_slim (*model).get_active_channels(), std::vector<int> { 8 });
}

//==============================================================================
TEST (SlimmableWavenet, StagingSwitchesAtTheNextBlockAndCanBeCancelled)
{
    auto model = build_slimmable (simple_config (8, uniform (json { 2, 4, 8 })), random_weights (simple_weight_count (8), 8u));
    auto& slimmable = as_slim (*model);
    model->Reset (48000.0, 16);

    slimmable.set_slimmable_size (0.0);
    // Staging leaves the running model alone; the swap waits for the next process_block.
    EXPECT_TRUE (slimmable.has_staged_model());
    EXPECT_EQ (slimmable.get_active_channels(), std::vector<int> { 8 });

    // Full width again while the narrow one waits: the switch is cancelled.
    slimmable.set_slimmable_size (1.0);
    // Full width is already running, so nothing stays staged.
    EXPECT_FALSE (slimmable.has_staged_model());

    slimmable.set_slimmable_size (0.5);
    slimmable.set_slimmable_size (0.5); // same size again keeps the staged model
    EXPECT_EQ (slimmable.get_staged_channels(), std::vector<int> { 4 });

    // The staged model was reset with the remembered arguments, so it runs at once.
    std::vector<double> input (16, 0.2), output (16);
    double* in[] = { input.data() };
    double* out[] = { output.data() };
    // Disallowing Eigen heap use and counting allocations checks that the swap inside
    // process_block neither allocates nor releases the old model.
    Eigen::internal::set_is_malloc_allowed (false);
    {
        AllocationCounter counter;
        model->process_block (in, out, 16);
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (counter.frees(), 0u) << "the audio thread freed the model it swapped out";
    }
    Eigen::internal::set_is_malloc_allowed (true);
    EXPECT_EQ (slimmable.get_active_channels(), std::vector<int> { 4 });
    // The staged model already had buffer size 16 from the remembered Reset.
    EXPECT_EQ (slimmable.get_active_model().get_max_buffer_size(), 16);
    EXPECT_FALSE (slimmable.has_staged_model());

    // Until the retired model is collected, a further switch waits.
    slimmable.set_slimmable_size (0.0); // collects first, then stages
    // set_slimmable_size collected the retired model first, so this block can swap to width 2.
    model->process_block (in, out, 16);
    EXPECT_EQ (slimmable.get_active_channels(), std::vector<int> { 2 });
}

TEST (SlimmableWavenet, TheSwappedOutModelIsFreedByTheSwitchingThread)
{
    auto model = build_slimmable (simple_config (8, uniform (json { 2, 4, 8 })), random_weights (simple_weight_count (8), 8u));
    auto& slimmable = as_slim (*model);
    model->Reset (48000.0, 16);
    std::vector<double> buffer (16, 0.0);
    double* io[] = { buffer.data() };

    slimmable.set_slimmable_size (0.0);
    {
        AllocationCounter counter;
        model->process_block (io, io, 16);
        // The swap on the processing side frees nothing.
        EXPECT_EQ (counter.frees(), 0u);
    }
    EXPECT_EQ (slimmable.get_active_channels(), std::vector<int> { 2 });

    AllocationCounter counter;
    // The retired full-width model is released on this call; a second call finds nothing more to
    // free.
    slimmable.collect_retired();
    EXPECT_GT (counter.frees(), 0u) << "the full-width model should be freed here";
    const auto frees = counter.frees();
    slimmable.collect_retired(); // nothing left
    EXPECT_EQ (counter.frees(), frees);
}

// A switching thread and an audio thread at once: every block runs a whole,
// reset model, and the models swapped out are freed by the switching thread
// (under the sanitizer build a model freed too early is reported).
TEST (SlimmableWavenet, SwitchingWhileTheAudioThreadRuns)
{
    auto model = build_slimmable (simple_config (8, uniform (json { 2, 4, 8 })), random_weights (simple_weight_count (8), 15u));
    auto& slimmable = as_slim (*model);
    model->Reset (48000.0, 32);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    // The audio thread loops process_block on the shared model while the main thread stages sizes;
    // only the two atomics coordinate them.
    std::thread audio ([&] {
        std::vector<double> input (32, 0.3), output (32);
        double* in[] = { input.data() };
        double* out[] = { output.data() };
        while (! done.load())
        {
            model->process_block (in, out, 32);
            for (const double sample : output)
                if (! std::isfinite (sample))
                    ADD_FAILURE() << "non-finite output";
            ++blocks;
        }
    });

    // In order the sizes map to widths 2, 4, 8, 2 and 8, so some requests stage a narrower model
    // and some return to full width.
    const double sizes[] = { 0.0, 0.5, 1.0, 0.2, 0.9 };
    for (int i = 0; i < 60; ++i)
    {
        slimmable.set_slimmable_size (sizes[i % 5]);
        const int seen = blocks.load();
        // Waiting for two blocks per request gives the audio thread time to swap before the next
        // size, and makes at least 120 blocks, enough for the final check.
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
    }
    done = true;
    audio.join();
    // Retired models are collected only after the audio thread has stopped.
    slimmable.collect_retired();
    EXPECT_GT (blocks.load(), 100);
}

TEST (SlimmableWavenet, ResetAndWarmUpReachTheActiveAndStagedModels)
{
    auto model = build_slimmable (simple_config (8, uniform (json { 4, 8 })), random_weights (simple_weight_count (8), 10u));
    auto& slimmable = as_slim (*model);

    // Staged before the first Reset: it waits for that Reset.
    slimmable.set_slimmable_size (0.0);
    // The warm-up flag is forwarded to the active model at once.
    model->set_warm_up_on_reset (false);
    EXPECT_FALSE (slimmable.get_active_model().get_warm_up_on_reset());
    // The Reset reaches the active model and is remembered for the staged one.
    model->Reset (44100.0, 32);
    EXPECT_EQ (slimmable.get_active_model().get_max_buffer_size(), 32);
    EXPECT_EQ (model->get_max_buffer_size(), 32);
    EXPECT_EQ (slimmable.get_active_model().get_reset_sample_rate(), 44100.0);

    std::vector<double> buffer (32, 0.0);
    double* io[] = { buffer.data() };
    model->process_block (io, io, 32);
    EXPECT_EQ (slimmable.get_active_channels(), std::vector<int> { 4 });
    // After the swap the 4-wide model carries both the Reset size and the warm-up flag, so they
    // reached the staged model too.
    EXPECT_EQ (slimmable.get_active_model().get_max_buffer_size(), 32);
    EXPECT_FALSE (slimmable.get_active_model().get_warm_up_on_reset());

    // The warm-up length is the running model's, so a chain around it warms it fully.
    EXPECT_EQ (model->warm_up_sample_count(), slimmable.get_active_model().warm_up_sample_count());
    // 4 for this kernel-2 array with dilations 1 and 2.
    EXPECT_EQ (model->warm_up_sample_count(), 4);

    // Size changes reach the running model.
    model->set_max_buffer_size (128);
    // set_max_buffer_size is forwarded as well.
    EXPECT_EQ (slimmable.get_active_model().get_max_buffer_size(), 128);
}

TEST (SlimmableWavenet, AFailedRebuildChangesNothing)
{
    json config = simple_config (8, uniform (json { 4, 8 }));
    config["layers"][0]["head"]["kernel_size"] = 2;
    // A head kernel of 2 doubles the head's 8 weights, so 8 more are needed.
    const std::size_t count = simple_weight_count (8) + 8;
    auto model = build_slimmable (config, random_weights (count, 12u));
    auto& slimmable = as_slim (*model);
    // Full width builds, but slicing to 4 throws out of set_slimmable_size, leaving nothing staged
    // and the full-width model active.
    EXPECT_EQ (error_of ([&] { slimmable.set_slimmable_size (0.0); }),
               "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)");
    EXPECT_FALSE (slimmable.has_staged_model());
    EXPECT_EQ (slimmable.get_active_channels(), std::vector<int> { 8 });
}

TEST (SlimmableWavenet, SlicingChecks)
{
    struct Case
    {
        const char* name;
        std::function<void (json&)> mutate;
        std::size_t extra_weights;
        std::string message;
    };
    // The negative shortfall wraps when cast to size_t and wraps back when added, so the count
    // becomes 128 or 64 fewer. Each config builds at full width; the error comes only when a
    // narrower width is sliced.
    const std::vector<Case> cases {
        { "grouped input", [] (json& a) { a["groups_input"] = 2; }, static_cast<std::size_t> (-2 * 8 * 8),
          "SlimmableWavenet: groups_input > 1 not supported" },
        { "grouped layer1x1", [] (json& a) { a["layer1x1"]["groups"] = 2; }, static_cast<std::size_t> (-2 * 32),
          "SlimmableWavenet: layer1x1 groups > 1 not supported" },
    };
    for (const auto& c : cases)
    {
        json config = simple_config (8, uniform (json { 4, 8 }));
        c.mutate (config["layers"][0]);
        const std::size_t count = simple_weight_count (8) + c.extra_weights;
        auto model = build_slimmable (config, random_weights (count, 13u));
        EXPECT_EQ (error_of ([&] { as_slim (*model).set_slimmable_size (0.0); }), c.message) << c.name;
    }
}

TEST (SlimmableWavenet, ChainsForwardItsWarmUpLength)
{
    // A Sequential chain around a slimmable WaveNet must report the active model's warm-up of 4
    // through the wrapper.
    json document = model_document ("WaveNet", simple_config (4, uniform (json { 2, 4 })),
                                     random_weights (simple_weight_count (4), 14u));
    auto chain = nam::build_model (model_document ("Sequential", json { { "models", json::array ({ document }) } }, json::array()));
    EXPECT_EQ (chain->warm_up_sample_count(), 4);
}
} // namespace
