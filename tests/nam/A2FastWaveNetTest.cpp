/*
 * Checks the fast fixed-shape WaveNet in a2::, a2_fast against the general WaveNet built from the
 * same JSON config and weight vector at 48 kHz. It compares their output sample by sample over
 * channel counts 3 and 8 and several block sizes, and tests the shape check that decides whether a
 * config is sent to the fast model. It also covers the weight count and error texts, warm-up
 * length and ring refill, splitting oversized blocks without allocating, silence before Reset, a
 * failed Reset, and non-finite input. Configs come from a2_config and weight totals from
 * a2_weight_count; the helpers below build either model from them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "nam/a2_fast.h"
#include "nam/wavenet_config.h"
#include "support/A2FastFile.h"
#include "support/AllocationCounter.h"
#include "ModelTestSupport.h"
#include "TestStageModel.h"

using nlohmann::json;
namespace a2 = nam::wavenet::a2_fast;

namespace
{
using sumira_test::a2_config;
using sumira_test::a2_weight_count;
using sumira_test::error_of;
using sumira_test::random_signal;
using sumira_test::run_mono;

// Draws count values uniformly from [-scale, scale], so the same seed gives the same vector and
// both models in one test read identical weights.
std::vector<float> random_weights (std::size_t count, unsigned seed, float scale)
{
    auto weights = sumira_test::random_values (count, seed, -scale, scale);
    weights.back() = 0.7f; // head scale
    return weights;
}

// Goes through read_wavenet_config rather than parse_wavenet_config, which the parser test below
// shows handing an A2-shaped config to the fast config; the result is the general model every
// comparison treats as the reference.
std::unique_ptr<nam::DSP> general_wavenet (const json& config, std::vector<float> weights)
{
    auto parsed = nam::wavenet::read_wavenet_config (config, 48000.0);
    return parsed.create (std::move (weights), 48000.0);
}

// create_a2_fast_config throws for a config that fails the shape check, with the message checked
// in WeightCountsAndMessages, so only A2-shaped configs may reach this helper.
std::unique_ptr<nam::DSP> a2_model (const json& config, std::vector<float> weights)
{
    return a2::create_a2_fast_config (config, 48000.0)->create (std::move (weights), 48000.0);
}

//==============================================================================
class A2AgainstGeneral : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P (A2AgainstGeneral, SameOutputAsTheGeneralWaveNetOnTheSameFile)
{
    // Six runs from the Combine below; the weight seed is 11 plus the channel count, so 14 for 3
    // channels and 19 for 8.
    const auto [channels, block] = GetParam();
    const json config = a2_config (channels);
    const auto weights = random_weights (a2_weight_count (channels), 11u + static_cast<unsigned> (channels), 0.25f);

    auto fast = a2_model (config, weights);
    auto general = general_wavenet (config, weights);
    // Equal warm-up lengths are checked first, because both models warm up inside Reset and a
    // different length would leave them in different settled states.
    ASSERT_EQ (fast->warm_up_sample_count(), general->warm_up_sample_count());

    // Both warm up on Reset, so the settled state is compared too.
    fast->Reset (48000.0, block);
    general->Reset (48000.0, block);

    const auto input = random_signal (1500, 5u, 0.8);
    const auto expected = run_mono (*general, input, block);
    const auto actual = run_mono (*fast, input, block);

    // The tolerance scales with the loudest reference sample once it passes 1: a peak of 0.4 keeps
    // it at 2e-5, while a peak of 3 widens it to 6e-5.
    double largest = 0.0;
    for (const double value : expected)
        largest = std::max (largest, std::fabs (value));
    // With all-small weights both outputs sit near zero, and the comparison would pass without
    // showing anything.
    ASSERT_GT (largest, 1e-3) << "weights too small to test anything";
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (actual[i], expected[i], 2e-5 * std::max (1.0, largest)) << "frame " << i;
}

// Channels 3 and 8 crossed with blocks of 1, 7 and 512 frames.
INSTANTIATE_TEST_SUITE_P (ChannelsAndBlocks, A2AgainstGeneral,
                          ::testing::Combine (::testing::Values (3, 8), ::testing::Values (1, 7, 512)));

//==============================================================================
struct ShapeMutation
{
    // Names the broken rule and is printed with every failed expectation, so a failure shows which
    // row it came from.
    const char* rule;
    // Edits the config in place; each row starts from a fresh a2_config copy.
    std::function<void (json&)> mutate;
};

// Non-const json operator[] inserts missing keys, so this relies on the config already holding a
// non-empty "layers" array.
json& array_of (json& config)
{
    return config["layers"][0];
}

// Defaults to one entry per layer, the length every per-layer list of the shape has.
json repeated (const json& value, int count = a2::a2_layer_count)
{
    json list = json::array();
    for (int i = 0; i < count; ++i)
        list.push_back (value);
    return list;
}

// Each row breaks exactly one rule of the shape; every such file is built by
// the general WaveNet (or refused by it), never by the fast model.
TEST (A2Shape, EachBrokenRuleSendsTheFileToTheGeneralModel)
{
    // The list holds top-level keys, keys of the single layer array and per-layer values, each
    // changed alone from an otherwise valid config.
    const std::vector<ShapeMutation> mutations {
        { "two layer arrays", [] (json& c) { c["layers"].push_back (c["layers"][0]); } },
        { "layers not an array", [] (json& c) { c["layers"] = c["layers"][0]; } },
        { "post-stack head", [] (json& c) { c["head"] = json { { "channels", 2 } }; } },
        { "condition model", [] (json& c) { c["condition_dsp"] = stage_document (json::object()); } },
        { "no head_scale", [] (json& c) { c.erase ("head_scale"); } },
        { "boolean head_scale", [] (json& c) { c["head_scale"] = true; } },
        { "two input channels", [] (json& c) { c["in_channels"] = 2; } },
        { "input_size 2", [] (json& c) { array_of (c)["input_size"] = 2; } },
        { "no condition_size", [] (json& c) { array_of (c).erase ("condition_size"); } },
        { "no bottleneck", [] (json& c) { array_of (c).erase ("bottleneck"); } },
        { "bottleneck differs", [] (json& c) { array_of (c)["bottleneck"] = 4; } },
        { "4 channels", [] (json& c) { array_of (c)["channels"] = 4, array_of (c)["bottleneck"] = 4; } },
        { "kernel size as 6.0", [] (json& c) { array_of (c)["kernel_sizes"][0] = 6.0; } },
        { "one kernel size changed", [] (json& c) { array_of (c)["kernel_sizes"][14] = 6; } },
        { "one dilation changed", [] (json& c) { array_of (c)["dilations"][5] = 100; } },
        { "22 layers",
          [] (json& c)
          {
              // Index 22 is dropped from all three per-layer lists together, so they stay equal in
              // length and only the layer count breaks the shape.
              array_of (c)["dilations"].erase (22);
              array_of (c)["kernel_sizes"].erase (22);
              array_of (c)["activation"].erase (22);
          } },
        { "activation names", [] (json& c) { array_of (c)["activation"] = repeated ("LeakyReLU"); } },
        { "one activation Tanh", [] (json& c) { array_of (c)["activation"][3] = json { { "type", "Tanh" } }; } },
        { "slope 0.02", [] (json& c) { array_of (c)["activation"][0]["negative_slope"] = 0.02; } },
        { "slope missing", [] (json& c) { array_of (c)["activation"][0].erase ("negative_slope"); } },
        { "gating_mode as one text", [] (json& c) { array_of (c)["gating_mode"] = "none"; } },
        { "one layer gated",
          [] (json& c)
          {
              // Every layer is first set to "none", which the next test shows is still A2, so the
              // one gated layer is the only break.
              array_of (c)["gating_mode"] = repeated ("none");
              array_of (c)["gating_mode"][9] = "gated";
          } },
        { "gated true", [] (json& c) { array_of (c)["gated"] = true; } },
        { "a secondary activation",
          [] (json& c)
          {
              // An all-null list is accepted in the next test; a single non-null entry here is
              // what makes the config fail.
              array_of (c)["secondary_activation"] = repeated (nullptr);
              array_of (c)["secondary_activation"][2] = "Sigmoid";
          } },
        { "head1x1 active",
          [] (json& c) { array_of (c)["head1x1"] = json { { "active", true }, { "out_channels", 3 }, { "groups", 1 } }; } },
        { "layer1x1 inactive", [] (json& c) { array_of (c)["layer1x1"]["active"] = false; } },
        { "layer1x1 absent", [] (json& c) { array_of (c).erase ("layer1x1"); } },
        { "layer1x1 grouped", [] (json& c) { array_of (c)["layer1x1"]["groups"] = 3; } },
        { "legacy head",
          [] (json& c)
          {
              // The head object is replaced by the flat head_size and head_bias keys.
              array_of (c).erase ("head");
              array_of (c)["head_size"] = 1;
              array_of (c)["head_bias"] = true;
          } },
        { "head kernel 8", [] (json& c) { array_of (c)["head"]["kernel_size"] = 8; } },
        { "head without bias", [] (json& c) { array_of (c)["head"]["bias"] = false; } },
        { "head dilation 2", [] (json& c) { array_of (c)["head"]["head_dilation"] = 2; } },
        { "head out_channels 2", [] (json& c) { array_of (c)["head"]["out_channels"] = 2; } },
        { "conv_pre_film true", [] (json& c) { array_of (c)["conv_pre_film"] = true; } },
        { "activation_post_film active", [] (json& c) { array_of (c)["activation_post_film"] = json { { "active", true } }; } },
        { "layer1x1_post_film a number", [] (json& c) { array_of (c)["layer1x1_post_film"] = 1; } },
        { "groups_input 3", [] (json& c) { array_of (c)["groups_input"] = 3; } },
        { "groups_input_mixin 3", [] (json& c) { array_of (c)["groups_input_mixin"] = 3; } },
        { "slimmable marker",
          [] (json& c) { array_of (c)["slimmable"] = json { { "method", "slice_channels_uniform" } }; } },
    };

    for (const int channels : { 3, 8 })
    {
        // The untouched config must pass, so each failure below comes from its mutation alone.
        ASSERT_TRUE (a2::is_a2_shape (a2_config (channels)));
        for (const auto& mutation : mutations)
        {
            json config = a2_config (channels);
            mutation.mutate (config);
            // Kept to prove the shape check reads the config without changing it.
            const json untouched = config;
            // The out-parameter starts at -1 and must still be -1 afterwards: a rejected config
            // never reports a channel count.
            int reported = -1;
            EXPECT_FALSE (a2::is_a2_shape (config, &reported)) << mutation.rule;
            EXPECT_EQ (reported, -1) << mutation.rule;
            EXPECT_EQ (config, untouched) << mutation.rule;

            std::unique_ptr<nam::ModelConfig> parsed;
            try
            {
                parsed = nam::wavenet::parse_wavenet_config (config, 48000.0);
            }
            catch (const std::exception&)
            {
                // Throwing here is an accepted outcome: a config the general parser refuses is not
                // built by either model.
                continue; // refused by the general parser: fine, not built fast
            }
            // When the parser does accept the mutated config, it must hand back something other
            // than the fast config.
            EXPECT_EQ (dynamic_cast<a2::A2FastConfig*> (parsed.get()), nullptr) << mutation.rule;
        }
    }
}

TEST (A2Shape, DefaultsOfTheShapeTestItself)
{
    // Rows that look unusual but must still pass. For the slope row, 0.01000005 differs from 0.01
    // by 5e-8, inside the 1e-7 the row name allows.
    const std::vector<ShapeMutation> still_a2 {
        { "empty FiLM object counts as inactive", [] (json& c) { array_of (c)["conv_pre_film"] = json::object(); } },
        { "FiLM false and null",
          [] (json& c)
          {
              array_of (c)["conv_post_film"] = false;
              array_of (c)["head1x1_post_film"] = nullptr;
          } },
        { "gating all none", [] (json& c) { array_of (c)["gating_mode"] = repeated ("none"); } },
        { "gated false", [] (json& c) { array_of (c)["gated"] = false; } },
        { "gated not a boolean", [] (json& c) { array_of (c)["gated"] = "yes"; } },
        { "secondary activations all null", [] (json& c) { array_of (c)["secondary_activation"] = repeated (nullptr); } },
        { "head1x1 inactive",
          [] (json& c) { array_of (c)["head1x1"] = json { { "active", false }, { "out_channels", 3 }, { "groups", 1 } }; } },
        { "slope within 1e-7", [] (json& c) { array_of (c)["activation"][7]["negative_slope"] = 0.01000005; } },
        { "an unread kernel_size key", [] (json& c) { array_of (c)["kernel_size"] = 3; } },
        { "null head and condition", [] (json& c) { c["head"] = nullptr, c["condition_dsp"] = nullptr; } },
        { "integer head_scale", [] (json& c) { c["head_scale"] = 1; } },
    };
    for (const auto& row : still_a2)
    {
        json config = a2_config (8);
        row.mutate (config);
        // Starts at 0 so the expectation proves a passing check writes the channel count, 8 here.
        int channels = 0;
        EXPECT_TRUE (a2::is_a2_shape (config, &channels)) << row.rule;
        EXPECT_EQ (channels, 8) << row.rule;
    }
}

TEST (A2Shape, NeverThrowsOnOddJson)
{
    // None of these has the object and layer-array structure the shape check reads: nulls,
    // scalars, a bare array and layer arrays of the wrong types.
    const std::vector<json> odd {
        json(),
        json (3),
        json ("WaveNet"),
        json::array ({ 1, 2 }),
        json { { "layers", nullptr } },
        json { { "layers", json::array ({ nullptr }) } },
        json { { "layers", json::array ({ json::array() }) } },
        json { { "layers", json::array ({ json { { "channels", "eight" }, { "bottleneck", true } } }) } },
    };
    // The inner expectation requires false and the outer one requires no exception, so an odd
    // config must be rejected quietly.
    for (const auto& config : odd)
        EXPECT_NO_THROW (EXPECT_FALSE (a2::is_a2_shape (config))) << config.dump();

    // A valid shape with odd values at every place the test reads.
    json config = a2_config (3);
    // Each block below starts from a fresh valid config and spoils one value the check reads with
    // a value of the wrong JSON type.
    array_of (config)["activation"][0] = json { { "type", 5 }, { "negative_slope", "0.01" } };
    EXPECT_NO_THROW (EXPECT_FALSE (a2::is_a2_shape (config)));
    config = a2_config (3);
    array_of (config)["activation"][0]["negative_slope"] = "0.01";
    EXPECT_NO_THROW (EXPECT_FALSE (a2::is_a2_shape (config)));
    config = a2_config (3);
    array_of (config)["head"] = json::array();
    EXPECT_NO_THROW (EXPECT_FALSE (a2::is_a2_shape (config)));
    config = a2_config (3);
    array_of (config)["layer1x1"]["active"] = "true";
    EXPECT_NO_THROW (EXPECT_FALSE (a2::is_a2_shape (config)));
}

TEST (A2Shape, TheWaveNetParserPicksTheFastModel)
{
    for (const int channels : { 3, 8 })
    {
        // The general entry point must choose the fast config for an A2 shape and keep the channel
        // count from the file.
        auto parsed = nam::wavenet::parse_wavenet_config (a2_config (channels), 48000.0);
        auto* fast = dynamic_cast<a2::A2FastConfig*> (parsed.get());
        ASSERT_NE (fast, nullptr);
        EXPECT_EQ (fast->get_channels(), channels);

        // Going through a whole model document, the built object is the fast model instantiated
        // for that channel count.
        auto model = nam::build_model (model_document ("WaveNet", a2_config (channels),
                                                       random_weights (a2_weight_count (channels), 3u, 0.1f), 48000.0));
        EXPECT_TRUE (channels == 3 ? dynamic_cast<a2::A2FastModel<3>*> (model.get()) != nullptr
                                   : dynamic_cast<a2::A2FastModel<8>*> (model.get()) != nullptr);
        EXPECT_EQ (model->get_expected_sample_rate(), 48000.0);
    }
}

//==============================================================================
TEST (A2FastModel, WeightCountsAndMessages)
{
    // Fixed totals for the two supported widths; the messages below are relative to them.
    EXPECT_EQ (a2_weight_count (3), 1871u);
    EXPECT_EQ (a2_weight_count (8), 12146u);

    for (const int channels : { 3, 8 })
    {
        const std::size_t count = a2_weight_count (channels);
        a2::A2FastConfig config (channels);
        EXPECT_NO_THROW (config.create (std::vector<float> (count, 0.0f), 48000.0));
        // One weight short runs the stream out. Two weights extra leave 8 trailing bytes, two
        // floats of 4 bytes each.
        EXPECT_EQ (error_of ([&] { config.create (std::vector<float> (count - 1, 0.0f), 48000.0); }),
                   "A2FastModel: weight stream exhausted");
        EXPECT_EQ (error_of ([&] { config.create (std::vector<float> (count + 2, 0.0f), 48000.0); }),
                   "A2FastModel: weight stream has 8 trailing bytes");
    }

    // The channel count is checked when create is called, so an unsupported width can be
    // constructed but never built.
    EXPECT_EQ (error_of ([] { a2::A2FastConfig (5).create ({}, 48000.0); }), "A2FastConfig: unsupported channel count 5");
    json broken = a2_config (3);
    array_of (broken).erase ("bottleneck");
    // With no bottleneck key the config fails the shape check, and the fast factory throws instead
    // of falling back to the general model.
    EXPECT_EQ (error_of ([&] { a2::create_a2_fast_config (broken, 48000.0); }),
               "create_a2_fast_config: config does not match A2 shape");
}

TEST (A2FastModel, WarmUpLengthIsTheReceptiveField)
{
    for (const int channels : { 3, 8 })
    {
        auto model = a2_model (a2_config (channels), std::vector<float> (a2_weight_count (channels), 0.0f));
        // The same count for both widths and both models, so the receptive field does not depend
        // on the channel count.
        EXPECT_EQ (model->warm_up_sample_count(), 6347);
        auto general = general_wavenet (a2_config (channels), std::vector<float> (a2_weight_count (channels), 0.0f));
        EXPECT_EQ (general->warm_up_sample_count(), 6347);
    }
}

TEST (A2FastModel, SecondWarmUpRefillsTheRingsFromTheWarmFrames)
{
    const json config = a2_config (3);
    auto model = a2_model (config, random_weights (a2_weight_count (3), 21u, 0.25f));
    auto& fast = dynamic_cast<a2::A2FastModel<3>&> (*model);
    // A model that has not been Reset holds no warm frames; Reset must create them.
    EXPECT_FALSE (fast.get_warm_frames_kept());

    // The output of this first settled run is what a second warm-up has to reproduce.
    fast.Reset (48000.0, 64);
    ASSERT_TRUE (fast.get_warm_frames_kept());
    const auto input = random_signal (700, 9u, 0.8);
    const auto first = run_mono (fast, input, 64);

    // Warming up again must rebuild every ring from the stored warm frames rather than from the
    // audio just played.
    fast.warm_up();
    for (int layer = 0; layer < a2::a2_layer_count; ++layer)
    {
        // How far back a layer reads. For example, kernel size 3 with dilation 4 gives 8, and the
        // write position after a refill must sit exactly there.
        const int look_back = (a2::a2_kernel_sizes[static_cast<std::size_t> (layer)] - 1)
                              * a2::a2_dilations[static_cast<std::size_t> (layer)];
        EXPECT_EQ (fast.get_layer_write_position (layer), look_back) << layer;
        const auto& ring = fast.get_layer_ring (layer);
        const auto& warm_frame = fast.get_layer_warm_frame (layer);
        const auto plane = static_cast<std::size_t> (fast.get_layer_plane_frames (layer));
        // The 64 here is the block size given to Reset.
        EXPECT_EQ (plane, static_cast<std::size_t> (fast.get_layer_capacity (layer) + 64)) << "mirror included";
        // Three planes, one per channel, laid end to end: value i belongs to channel i / plane and
        // must equal that channel's warm value.
        ASSERT_EQ (ring.size(), 3 * plane);
        for (std::size_t i = 0; i < ring.size(); ++i)
            ASSERT_EQ (ring[i], warm_frame[i / plane]) << "layer " << layer << " value " << i;
    }
    EXPECT_EQ (fast.get_head_write_position(), 15);
    const auto head_plane = static_cast<std::size_t> (fast.get_head_plane_frames());
    for (std::size_t i = 0; i < fast.get_head_ring().size(); ++i)
        ASSERT_EQ (fast.get_head_ring()[i], fast.get_head_warm_frame()[i / head_plane]);

    // The refilled state is the settled one: the same input gives the same output.
    EXPECT_EQ (run_mono (fast, input, 64), first);
}

TEST (A2FastModel, LongerBlocksRunInPiecesWithoutAllocating)
{
    const json config = a2_config (8);
    const auto weights = random_weights (a2_weight_count (8), 4u, 0.25f);
    auto reference = a2_model (config, weights);
    auto model = a2_model (config, weights);
    // The reference is sized for 512-frame blocks and the model under test for 64, so only the
    // model has to split the second block.
    reference->Reset (48000.0, 512);
    model->Reset (48000.0, 64);

    const auto input = random_signal (512, 17u, 0.8);
    std::vector<double> output (512);
    double* in[] = { const_cast<double*> (input.data()) };
    double* out[] = { output.data() };
    // Eigen's runtime no-malloc switch, together with the allocation counter, catches any heap use
    // inside both process_block calls.
    Eigen::internal::set_is_malloc_allowed (false);
    {
        AllocationCounter counter;
        model->process_block (in, out, 64);
        model->process_block (in, out, 512); // above the size: pieces, no re-size
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (counter.frees(), 0u);
    }
    Eigen::internal::set_is_malloc_allowed (true);
    // Splitting the 512-frame block into pieces left the prepared size at 64.
    EXPECT_EQ (model->get_max_buffer_size(), 64);

    // The second call overwrites all 512 output frames, so the comparison covers the split block,
    // with both models carrying state from the 64-frame call.
    std::vector<double> expected (512);
    double* reference_out[] = { expected.data() };
    reference->process_block (in, reference_out, 64);
    reference->process_block (in, reference_out, 512);
    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_NEAR (output[i], expected[i], 1e-6) << i;
}

TEST (A2FastModel, BlocksBeforeResetGiveSilenceWithoutAllocating)
{
    auto model = a2_model (a2_config (3), random_weights (a2_weight_count (3), 6u, 0.25f));
    const auto input = random_signal (512, 4u, 0.8);
    // The output is filled with 1.0 first, so an untouched buffer cannot pass for silence.
    std::vector<double> output (512, 1.0);
    double* in[] = { const_cast<double*> (input.data()) };
    double* out[] = { output.data() };
    Eigen::internal::set_is_malloc_allowed (false);
    {
        AllocationCounter counter;
        model->process_block (in, out, 512);
        EXPECT_EQ (counter.allocations(), 0u);
    }
    Eigen::internal::set_is_malloc_allowed (true);
    EXPECT_EQ (output, std::vector<double> (512, 0.0));
    // Without a Reset the model reports no prepared size.
    EXPECT_EQ (model->get_max_buffer_size(), 0);
}

TEST (A2FastModel, AResetThatThrowsKeepsThePreviousSize)
{
    const json config = a2_config (3);
    const auto weights = random_weights (a2_weight_count (3), 5u, 0.25f);
    auto reference = a2_model (config, weights);
    auto model = a2_model (config, weights);
    reference->Reset (48000.0, 64);
    model->Reset (48000.0, 64);

    // 1 << 25 is 33,554,432 frames per block; the throw must leave the old size and ring layout in
    // place.
    EXPECT_THROW (model->Reset (48000.0, 1 << 25), std::length_error); // rings beyond their limit
    EXPECT_EQ (model->get_max_buffer_size(), 64);
    EXPECT_EQ (dynamic_cast<a2::A2FastModel<3>&> (*model).get_layer_plane_frames (0),
               dynamic_cast<a2::A2FastModel<3>&> (*reference).get_layer_plane_frames (0));

    // Ten blocks of 64 frames: after the failed Reset the model must still match one that was only
    // ever Reset to 64.
    const auto input = random_signal (640, 9u, 0.8);
    EXPECT_EQ (run_mono (*model, input, 64), run_mono (*reference, input, 64));
}

TEST (A2FastModel, NonFiniteInputIsSilenced)
{
    auto model = a2_model (a2_config (3), random_weights (a2_weight_count (3), 8u, 0.25f));
    // The same seed 8 gives identical weights, so the two models differ only in the input they
    // receive.
    auto clean = a2_model (a2_config (3), random_weights (a2_weight_count (3), 8u, 0.25f));
    model->Reset (48000.0, 32);
    clean->Reset (48000.0, 32);

    auto input = random_signal (96, 3u, 0.8);
    auto silenced = input;
    input[10] = std::numeric_limits<double>::quiet_NaN();
    input[40] = std::numeric_limits<double>::infinity();
    // The reference input has zeros where the NaN and the infinity were, so the exact match shows
    // each bad sample is played as silence and leaves no trace in later frames.
    silenced[10] = silenced[40] = 0.0;
    const auto output = run_mono (*model, input, 32);
    EXPECT_EQ (output, run_mono (*clean, silenced, 32));
    for (const double sample : output)
        ASSERT_TRUE (std::isfinite (sample));
}
} // namespace
