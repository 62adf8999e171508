/*
 * Tests the Sequential architecture by building chain documents through nam::build_model, with
 * TestStage children whose recorded counters and flags show what the chain handed to each child.
 * Malformed chains must fail with exact messages, and the chain must settle on one sample rate
 * from its own rate and its children's. Audio must pass from child to child with matching channel
 * counts. Reset must warm the whole chain once while each child's own warm-up flag is switched off
 * and then put back. Blocks larger than any child's maximum must reach that child in pieces, and
 * process_block must not allocate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "nam/sequential.h"
#include "support/AllocationCounter.h"
#include "ModelTestSupport.h"
#include "TestStageModel.h"

using nlohmann::json;

namespace
{
// Top-level weights default to an empty array, which a chain requires; a non-empty array is one of
// the refused cases.
json chain_document (json models, std::optional<double> sample_rate = std::nullopt, json weights = json::array())
{
    return model_document ("Sequential", json { { "models", std::move (models) } }, std::move (weights), sample_rate);
}

std::unique_ptr<nam::DSP> build (const json& document)
{
    return nam::build_model (document);
}

// The reference dynamic_cast throws std::bad_cast if the built model is not a SequentialModel.
nam::sequential::SequentialModel& as_chain (nam::DSP& model)
{
    return dynamic_cast<nam::sequential::SequentialModel&> (model);
}

// Child at index, cast to TestStage so its recorded counters can be read; throws std::bad_cast for
// any other kind of child.
TestStage& stage (nam::DSP& chain, std::size_t index)
{
    return dynamic_cast<TestStage&> (as_chain (chain).get_model (index));
}

std::string build_error (const json& document)
{
    // Yields the message of whatever building the document throws; the tests compare it with exact
    // texts.
    return sumira_test::error_of ([&] { build (document); });
}

struct ChainErrorCase
{
    const char* name;
    json document;
    std::string message;
};

TEST (SequentialModel, RefusesMalformedChainsWithTheirMessages)
{
    const json child = stage_document ({});
    json incomplete = child;
    incomplete.erase ("weights");
    // Shared by the missing-weights and non-object children: both fail the same completeness
    // check.
    const std::string incomplete_text =
        "Sequential: each child must be a complete `.nam` model with version, architecture, config, and weights";

    // Rate cases: the first child that names a rate sets the expectation and children without one
    // are skipped, so 48000, none, 44100 fails on the third; a chain rate takes precedence over
    // the children's.
    const std::vector<ChainErrorCase> cases {
        { "top-level weights", chain_document (json::array ({ child }), std::nullopt, json::array ({ 1.0 })),
          "Sequential: top-level weights must be empty; weights belong to the child models" },
        { "config not an object", model_document ("Sequential", json::array ({ child }), json::array()),
          "Sequential: config must contain a 'models' array" },
        { "no models key", model_document ("Sequential", json { { "stages", json::array ({ child }) } }, json::array()),
          "Sequential: config must contain a 'models' array" },
        { "models not an array", chain_document (child), "Sequential: 'models' must be a non-empty array" },
        { "models empty", chain_document (json::array()), "Sequential: 'models' must be a non-empty array" },
        { "child missing weights", chain_document (json::array ({ child, incomplete })), incomplete_text },
        { "child not an object", chain_document (json::array ({ child, 3 })), incomplete_text },
        { "child rates disagree",
          chain_document (json::array ({ stage_document ({}, 48000.0), stage_document ({}), stage_document ({}, 44100.0) })),
          "SequentialModel: submodel sample rate mismatch (expected 48000, got 44100)" },
        { "chain rate and child rate disagree", chain_document (json::array ({ stage_document ({}, 48000.0) }), 44100.0),
          "SequentialModel: submodel sample rate mismatch (expected 44100, got 48000)" },
        { "channels do not chain",
          chain_document (json::array ({ stage_document ({ { "out", 1 } }), stage_document ({ { "in", 2 } }) })),
          "SequentialModel: channel mismatch between submodels 0 and 1 (1 output channels versus 2 input channels)" },
        { "child's own failure passes through",
          chain_document (json::array ({ child, model_document ("NoSuchArchitecture", json::object(), json::array()) })),
          "No config parser registered for architecture: NoSuchArchitecture" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (build_error (c.document), c.message) << c.name;
    }

    json old_child = child;
    old_child["version"] = "0.4.9";
    // A child's version is checked like a top-level one.
    EXPECT_EQ (build_error (chain_document (json::array ({ old_child }))), "Model config is an unsupported version 0.4.9.");
}

TEST (SequentialModel, ReconcilesTheChildrensRates)
{
    struct Case
    {
        std::optional<double> chain_rate;
        std::vector<std::optional<double>> child_rates;
        double expected;
    };
    // The first known rate wins; with none known the chain reports -1.
    const std::vector<Case> cases {
        { std::nullopt, { 48000.0, std::nullopt }, 48000.0 },
        { std::nullopt, { std::nullopt, 44100.0 }, 44100.0 },
        { std::nullopt, { std::nullopt, std::nullopt }, -1.0 },
        { 96000.0, { std::nullopt, 96000.0 }, 96000.0 },
    };
    for (const auto& c : cases)
    {
        json children = json::array();
        for (const auto& rate : c.child_rates)
            children.push_back (stage_document ({}, rate));
        auto model = build (chain_document (children, c.chain_rate));
        EXPECT_EQ (model->get_expected_sample_rate(), c.expected);
        // A chain never reports that it adapts to the sample rate, whatever its children's rates.
        EXPECT_FALSE (model->adapts_to_sample_rate());
    }
}

TEST (SequentialModel, RunsEachChildOnThePreviousOutput)
{
    // 1 -> 2 channels (gain 2), then 2 -> 2 (gain 3): out = 6 x in on both channels.
    auto model = build (chain_document (json::array ({ stage_document ({ { "out", 2 }, { "gain", 2.0 } }),
                                                        stage_document ({ { "in", 2 }, { "out", 2 }, { "gain", 3.0 } }) })));
    EXPECT_EQ (model->get_in_channels(), 1);
    EXPECT_EQ (model->get_out_channels(), 2);
    model->Reset (48000.0, 16);

    // The outputs start at -1 so any frame the chain fails to write shows up.
    std::vector<double> input (16), left (16, -1.0), right (16, -1.0);
    for (int i = 0; i < 16; ++i)
        input[static_cast<std::size_t> (i)] = 0.01 * i - 0.05;
    double* in[] = { input.data() };
    double* out[] = { left.data(), right.data() };
    model->process_block (in, out, 16);
    for (std::size_t i = 0; i < 16; ++i)
    {
        EXPECT_DOUBLE_EQ (left[i], 3.0f * (2.0f * input[i])) << i;
        EXPECT_DOUBLE_EQ (right[i], left[i]) << i;
    }
}

TEST (SequentialModel, OneChildRunsStraightFromInputToOutput)
{
    auto model = build (chain_document (json::array ({ stage_document ({ { "in", 2 }, { "out", 3 }, { "gain", 0.5 } }) })));
    EXPECT_EQ (model->get_in_channels(), 2);
    EXPECT_EQ (model->get_out_channels(), 3);
    model->Reset (48000.0, 4);
    std::vector<double> a { 1, 2, 3, 4 }, b { 5, 6, 7, 8 }, x (4), y (4), z (4);
    double* in[] = { a.data(), b.data() };
    double* out[] = { x.data(), y.data(), z.data() };
    model->process_block (in, out, 4);
    EXPECT_EQ (x, (std::vector<double> { 0.5, 1, 1.5, 2 }));
    EXPECT_EQ (y, (std::vector<double> { 2.5, 3, 3.5, 4 }));
    EXPECT_EQ (z, x);
}

TEST (SequentialModel, ResetWarmsTheChainOnceWithTheChildrensFlagsOff)
{
    auto model = build (chain_document (
        json::array ({ stage_document ({ { "warm_up", 100 } }), stage_document ({ { "warm_up", 200 } }) })));
    EXPECT_EQ (model->warm_up_sample_count(), 300);
    ASSERT_TRUE (model->get_warm_up_on_reset());

    model->Reset (48000.0, 64);
    for (std::size_t i = 0; i < 2; ++i)
    {
        auto& child = stage (*model, i);
        EXPECT_EQ (child.reset_count, 1);
        EXPECT_FALSE (child.flag_during_last_reset) << "child " << i << " warmed up on its own";
        EXPECT_TRUE (child.get_warm_up_on_reset()) << "flag of child " << i << " not restored";
        EXPECT_EQ (child.last_reset_size, 64);
        // 300 frames in blocks of 64 take 5 blocks, 320 frames.
        EXPECT_EQ (child.frames_processed, 320) << "300 frames rounded up to whole blocks of 64";
    }

    // Turning warm-up off on the chain reaches the children: child 1's flag reads false
    // afterwards.
    model->set_warm_up_on_reset (false);
    model->Reset (48000.0, 64);
    EXPECT_EQ (stage (*model, 0).frames_processed, 0);
    EXPECT_FALSE (stage (*model, 1).get_warm_up_on_reset());
}

TEST (SequentialModel, RestoresTheChildrensFlagsWhenAChildRefusesTheRate)
{
    auto model = build (chain_document (json::array ({ stage_document ({}), stage_document ({ { "refuse_rate", 44100.0 } }) })));
    // Opposite flags on the two children show that each one gets its own value back.
    stage (*model, 0).set_warm_up_on_reset (true);
    stage (*model, 1).set_warm_up_on_reset (false);

    EXPECT_THROW (
        {
            try
            {
                // Child 1 refuses 44100; the inner catch checks the message and rethrows so
                // EXPECT_THROW still sees the exception.
                model->Reset (44100.0, 32);
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_STREQ (error.what(), "TestStage: rate refused");
                throw;
            }
        },
        std::runtime_error);
    // The flags must be restored even though Reset left by an exception.
    EXPECT_TRUE (stage (*model, 0).get_warm_up_on_reset());
    EXPECT_FALSE (stage (*model, 1).get_warm_up_on_reset());
}

TEST (SequentialModel, WarmUpSumSaturates)
{
    auto model = build (chain_document (json::array ({ stage_document ({ { "warm_up", INT_MAX - 5 } }),
                                                        stage_document ({ { "warm_up", INT_MAX - 5 } }),
                                                        stage_document ({ { "warm_up", -7 } }) })));
    // Two counts of INT_MAX - 5 would overflow an int; the sum stops at INT_MAX instead.
    EXPECT_EQ (model->warm_up_sample_count(), INT_MAX);

    // A negative child count does not shorten the others.
    auto short_chain =
        build (chain_document (json::array ({ stage_document ({ { "warm_up", 10 } }), stage_document ({ { "warm_up", -7 } }) })));
    // 10 plus -7 gives 10, not 3: negative counts add nothing.
    EXPECT_EQ (short_chain->warm_up_sample_count(), 10);
}

TEST (SequentialModel, BlockLimits)
{
    auto model = build (chain_document (json::array ({ stage_document ({ { "gain", 2.0 } }), stage_document ({ { "gain", 3.0 } }) })));
    // Output starts at 1.0 so the silence written before Reset is visible.
    std::vector<double> input (100), output (100, 1.0);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = 0.01 * static_cast<double> (i);
    double* in[] = { input.data() };
    double* out[] = { output.data() };

    // Before Reset a block gives silence and reaches no child.
    model->process_block (in, out, 64);
    EXPECT_EQ (std::count (output.begin(), output.begin() + 64, 0.0), 64);
    EXPECT_EQ (stage (*model, 0).blocks_processed, 0);

    model->set_warm_up_on_reset (false);
    model->Reset (48000.0, 32);
    // A zero-frame block still reaches each child once.
    model->process_block (in, out, 0);
    EXPECT_EQ (stage (*model, 0).blocks_processed, 1);
    EXPECT_EQ (stage (*model, 1).blocks_processed, 1);

    // A block above the maximum runs in pieces of at most the maximum, without allocating.
    Eigen::internal::set_is_malloc_allowed (false);
    {
        AllocationCounter counter;
        model->process_block (in, out, 100);
        EXPECT_EQ (counter.allocations(), 0u);
    }
    Eigen::internal::set_is_malloc_allowed (true);
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_DOUBLE_EQ (output[i], 6.0 * input[i]) << i;
    for (std::size_t s = 0; s < 2; ++s)
    {
        // The earlier empty block plus four pieces of the 100-frame block: 32, 32, 32 and 4.
        EXPECT_EQ (stage (*model, s).blocks_processed, 1 + 4) << s; // 32 + 32 + 32 + 4
        EXPECT_EQ (stage (*model, s).largest_block, 32) << s;
        EXPECT_EQ (stage (*model, s).oversized_blocks, 0) << s;
    }

    try
    {
        model->process_block (in, out, -1);
        ADD_FAILURE() << "a negative block was accepted";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ (error.what(), "SequentialModel: num_frames cannot be negative");
    }
}

TEST (SequentialModel, PassesItsSizeToTheChildrenAndNeverOversizesThem)
{
    auto model = build (chain_document (json::array ({ stage_document ({}), stage_document ({}) })));
    model->set_warm_up_on_reset (false);
    model->Reset (48000.0, 16);

    // A later, larger size reaches the children too.
    model->set_max_buffer_size (128);
    std::vector<double> input (128, 0.25), output (128);
    double* in[] = { input.data() };
    double* out[] = { output.data() };
    model->process_block (in, out, 128);
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (stage (*model, i).get_max_buffer_size(), 128);
        EXPECT_EQ (stage (*model, i).oversized_blocks, 0);
    }
    // The last frame matching the input shows the block went through in full.
    EXPECT_EQ (output[127], 0.25);

    // A child sized smaller behind the chain's back gets the block in pieces.
    stage (*model, 1).set_max_buffer_size (40);
    // 128 frames reach child 1 as 40, 40, 40 and 8: four more blocks after the one before.
    model->process_block (in, out, 128);
    EXPECT_EQ (stage (*model, 1).oversized_blocks, 0);
    EXPECT_EQ (stage (*model, 1).blocks_processed, 1 + 4) << "128 frames in pieces of 40, 40, 40 and 8";
    EXPECT_EQ (output[127], 0.25);
}

TEST (SequentialModel, ProcessBlockAllocatesNothing)
{
    auto model = build (chain_document (json::array ({ stage_document ({}), stage_document ({}), stage_document ({}) })));
    model->Reset (48000.0, 256);
    std::vector<double> input (256, 0.1), output (256);
    double* in[] = { input.data() };
    double* out[] = { output.data() };

    // With Eigen's allocation check off, any Eigen allocation asserts; the counter also catches
    // allocations and frees outside Eigen.
    Eigen::internal::set_is_malloc_allowed (false);
    {
        AllocationCounter counter;
        model->process_block (in, out, 256);
        // A second, shorter block checks that a change of size does not allocate either.
        model->process_block (in, out, 17);
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (counter.frees(), 0u);
    }
    Eigen::internal::set_is_malloc_allowed (true);
}
} // namespace
