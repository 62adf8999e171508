/*
 * Builds "SlimmableContainer" models from JSON and checks how the container chooses, resets and
 * runs its submodels. The helpers wrap submodel entries in a container document. TestStage
 * submodels, reached through get_submodel, record resets, processed blocks and frames for the
 * assertions. Tests cover the messages for malformed documents, threshold selection by
 * set_slimmable_size, and what Reset and later switches do to active and inactive submodels. They
 * also cover sample rate agreement, settings passed on to submodels, and two threaded tests in
 * which switching races process_block on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "nam/container.h"
#include "support/AllocationCounter.h"
#include "ModelTestSupport.h"
#include "TestStageModel.h"

using nlohmann::json;

namespace
{
// One submodels entry: the size threshold up to which this model plays, and its model document.
json submodel (double max_value, json model)
{
    return json { { "max_value", max_value }, { "model", std::move (model) } };
}

// The optional sample_rate belongs to the container; submodel documents carry their own through
// stage_document.
json container_document (json submodels, std::optional<double> sample_rate = std::nullopt)
{
    return model_document ("SlimmableContainer", json { { "submodels", std::move (submodels) } }, json::array ({ 1.0, 2.0 }),
                           sample_rate);
}

// A reference dynamic_cast, so a model that is not a container throws std::bad_cast.
nam::container::ContainerModel& as_container (nam::DSP& model)
{
    return dynamic_cast<nam::container::ContainerModel&> (model);
}

TestStage& submodel_stage (nam::DSP& container, std::size_t index)
{
    return dynamic_cast<TestStage&> (as_container (container).get_submodel (index));
}

// The message of whatever build_model throws for the document.
std::string build_error (const json& document)
{
    return sumira_test::error_of ([&] { nam::build_model (document); });
}

TEST (ContainerModel, RefusesMalformedContainersWithTheirMessages)
{
    const json small = stage_document (json::object());
    // The same message covers a missing key, a non-array and an empty array.
    const std::string not_array = "SlimmableContainer: 'submodels' must be a non-empty array";
    struct Case
    {
        const char* name;
        json document;
        std::string message;
    };
    const std::vector<Case> cases {
        { "no submodels", model_document ("SlimmableContainer", json::object(), json::array()), not_array },
        { "submodels not an array", container_document (json::object ({ { "a", 1 } })), not_array },
        { "submodels empty", container_document (json::array()), not_array },
        { "thresholds equal", container_document (json::array ({ submodel (0.5, small), submodel (0.5, small) })),
          "ContainerModel: submodels must be sorted by ascending max_value" },
        { "thresholds descending", container_document (json::array ({ submodel (1.0, small), submodel (0.5, small) })),
          "ContainerModel: submodels must be sorted by ascending max_value" },
        { "last threshold below 1", container_document (json::array ({ submodel (0.9, small) })),
          "ContainerModel: last submodel max_value must be >= 1.0" },
        { "rate differs", container_document (json::array ({ submodel (0.5, stage_document (json::object(), 44100.0)),
                                                             submodel (1.0, stage_document (json::object(), 48000.0)) }),
                                              48000.0),
          "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)" },
        { "missing max_value", container_document (json::array ({ json { { "model", small } } })),
          "[json.exception.out_of_range.403] key 'max_value' not found" },
        { "missing model", container_document (json::array ({ json { { "max_value", 1 } } })),
          "[json.exception.out_of_range.403] key 'model' not found" },
        { "element not an object", container_document (json::array ({ 1.0 })),
          "[json.exception.type_error.304] cannot use at() with number" },
        { "threshold a boolean", container_document (json::array ({ json { { "max_value", true }, { "model", small } } })),
          "[json.exception.type_error.302] type must be number, but is boolean" },
        { "threshold a string", container_document (json::array ({ json { { "max_value", "1" }, { "model", small } } })),
          "[json.exception.type_error.302] type must be number, but is string" },
        { "submodel's own failure",
          container_document (json::array ({ submodel (1.0, model_document ("Nope", json::object(), json::array())) })),
          "No config parser registered for architecture: Nope" },
        { "submodel with two outputs",
          container_document (json::array ({ submodel (1.0, stage_document (json { { "out", 2 } })) })),
          "ContainerModel: submodel 0 must have one input and one output channel (has 1 and 2)" },
        { "submodel with two inputs",
          container_document (json::array ({ submodel (0.5, small), submodel (1.0, stage_document (json { { "in", 2 } })) })),
          "ContainerModel: submodel 1 must have one input and one output channel (has 2 and 1)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (build_error (c.document), c.message) << c.name;

    // Integer and unsigned thresholds are numbers too.
    EXPECT_NO_THROW (nam::build_model (container_document (json::array ({ json { { "max_value", 1 }, { "model", small } } }))));
}

TEST (ContainerModel, ThresholdsChooseTheSubmodel)
{
    auto model = nam::build_model (container_document (json::array ({ submodel (0.5, stage_document (json { { "gain", 2.0 } })),
                                                                     submodel (1.0, stage_document (json { { "gain", 3.0 } })) })));
    auto& container = as_container (*model);
    // Boundaries are the thresholds of every submodel but the last, since the last one covers all
    // remaining sizes.
    EXPECT_EQ (container.size_boundaries(), std::vector<double> { 0.5 });
    // A freshly built container plays its last submodel.
    EXPECT_EQ (container.get_active_index(), 1u);

    struct Case
    {
        double size;
        std::size_t index;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A size below 0.5 picks submodel 0, while 0.5 itself already belongs to submodel 1. A NaN
    // size lands on the last submodel.
    const std::vector<Case> cases { { 0.3, 0 }, { 0.5, 1 }, { 0.99, 1 }, { 1.5, 1 }, { -2.0, 0 }, { 0.0, 0 }, { nan, 1 } };
    for (const auto& c : cases)
    {
        container.set_slimmable_size (c.size);
        EXPECT_EQ (container.get_active_index(), c.index) << "size " << c.size;
    }

    auto single = nam::build_model (container_document (json::array ({ submodel (1.0, stage_document (json::object())) })));
    // A single submodel leaves no boundaries.
    EXPECT_TRUE (as_container (*single).size_boundaries().empty());
}

TEST (ContainerModel, TheLastSubmodelPlaysAfterConstruction)
{
    auto model = nam::build_model (
        container_document (json::array ({ submodel (0.5, stage_document (json { { "gain", 2.0 }, { "warm_up", 10 } })),
                                           submodel (1.0, stage_document (json { { "gain", 3.0 }, { "warm_up", 70 } })) })));
    EXPECT_EQ (model->get_in_channels(), 1);
    EXPECT_EQ (model->get_out_channels(), 1);
    // 70 is the active last submodel's warm-up, not the first one's 10.
    EXPECT_EQ (model->warm_up_sample_count(), 70);

    model->Reset (48000.0, 32);
    EXPECT_EQ (submodel_stage (*model, 0).reset_count, 0) << "inactive submodels are not reset";
    EXPECT_EQ (submodel_stage (*model, 1).reset_count, 1);
    // 96 frames is three blocks of the 32-frame buffer size, the fewest that cover its 70 warm-up
    // samples.
    EXPECT_EQ (submodel_stage (*model, 1).frames_processed, 96) << "the active submodel warms itself";
    EXPECT_TRUE (model->has_reset_sample_rate());
    EXPECT_EQ (model->get_max_buffer_size(), 32);

    std::vector<double> input { 0.5, -0.25 }, output (2);
    double* in[] = { input.data() };
    double* out[] = { output.data() };
    model->process_block (in, out, 2);
    // The active submodel's gain of 3 turns 0.5 into 1.5 and -0.25 into -0.75.
    EXPECT_EQ (output, (std::vector<double> { 1.5, -0.75 }));
}

TEST (ContainerModel, RatesOfSubmodels)
{
    const json mixed = json::array ({ submodel (0.5, stage_document (json::object(), 44100.0)),
                                      submodel (1.0, stage_document (json::object(), 48000.0)) });
    // Accepted without a rate of its own, and then runs at the rate of the submodel it plays.
    auto model = nam::build_model (container_document (mixed));
    // With no container rate given, the active submodel's 48000 is reported.
    EXPECT_EQ (model->get_expected_sample_rate(), 48000.0);

    // A submodel trained at another rate is never switched to: it would play at the wrong speed.
    model->Reset (48000.0, 16);
    as_container (*model).set_slimmable_size (0.1);
    // Size 0.1 would pick submodel 0, but its 44100 differs from the 48000 passed to Reset, so the
    // index stays 1 and submodel 0 is never reset.
    EXPECT_EQ (as_container (*model).get_active_index(), 1u);
    EXPECT_EQ (submodel_stage (*model, 0).reset_count, 0);

    auto unknown = nam::build_model (container_document (json::array ({ submodel (1.0, stage_document (json::object())) })));
    // -1.0 when neither the container nor its submodel states a rate.
    EXPECT_EQ (unknown->get_expected_sample_rate(), -1.0);
    auto given = nam::build_model (
        container_document (json::array ({ submodel (1.0, stage_document (json::object())) }), 96000.0));
    EXPECT_EQ (given->get_expected_sample_rate(), 96000.0);
}

TEST (ContainerModel, SwitchResetsTheTargetWithTheContainersRateAndSize)
{
    auto model = nam::build_model (container_document (json::array (
        { submodel (0.5, stage_document (json { { "gain", 2.0 } })), submodel (1.0, stage_document (json { { "gain", 3.0 } })) })));
    auto& container = as_container (*model);

    // Before any Reset a switch has nothing to size the target for.
    container.set_slimmable_size (0.1);
    // The index changes, but with no Reset yet the target is not reset.
    EXPECT_EQ (container.get_active_index(), 0u);
    EXPECT_EQ (submodel_stage (*model, 0).reset_count, 0);
    // Back to the last submodel before the Reset below, so Reset acts on that one.
    container.set_slimmable_size (1.0);

    model->Reset (44100.0, 128);
    container.set_slimmable_size (0.2);
    EXPECT_EQ (container.get_active_index(), 0u);
    // The switch resets submodel 0 with the rate and buffer size of the container's last Reset.
    EXPECT_EQ (submodel_stage (*model, 0).last_reset_rate, 44100.0);
    EXPECT_EQ (submodel_stage (*model, 0).last_reset_size, 128);
    // The warm-up count now follows submodel 0, which has none configured.
    EXPECT_EQ (model->warm_up_sample_count(), 0);

    // A refused Reset of the target leaves the active submodel as it was.
    auto refusing = nam::build_model (container_document (
        json::array ({ submodel (0.5, stage_document (json { { "refuse_rate", 22050.0 } })), submodel (1.0, stage_document (json::object())) })));
    // Succeeds because only the active submodel 1 is reset, and it accepts 22050.
    refusing->Reset (22050.0, 8);
    // The switch resets submodel 0, which refuses 22050, and the exception reaches the caller.
    EXPECT_THROW (as_container (*refusing).set_slimmable_size (0.0), std::runtime_error);
    EXPECT_EQ (as_container (*refusing).get_active_index(), 1u);
}

TEST (ContainerModel, PassesSizeAndWarmUpFlagOn)
{
    auto model = nam::build_model (
        container_document (json::array ({ submodel (0.5, stage_document (json::object())), submodel (1.0, stage_document (json::object())) })));
    // Forwarded to every submodel, active or not.
    model->set_warm_up_on_reset (false);
    EXPECT_FALSE (submodel_stage (*model, 0).get_warm_up_on_reset());
    EXPECT_FALSE (submodel_stage (*model, 1).get_warm_up_on_reset());

    model->Reset (48000.0, 16);
    model->set_max_buffer_size (64);
    // After Reset, a new buffer size reaches the active submodel.
    EXPECT_EQ (submodel_stage (*model, 1).get_max_buffer_size(), 64);

    // A submodel sized smaller behind the container's back gets the block in pieces.
    submodel_stage (*model, 1).set_max_buffer_size (10);
    std::vector<double> input (64, 0.5), output (64);
    double* in[] = { input.data() };
    double* out[] = { output.data() };
    // Eigen heap allocation is turned off for the block, alongside the counter below.
    Eigen::internal::set_is_malloc_allowed (false);
    {
        AllocationCounter counter;
        model->process_block (in, out, 64);
        EXPECT_EQ (counter.allocations(), 0u);
    }
    Eigen::internal::set_is_malloc_allowed (true);
    EXPECT_EQ (submodel_stage (*model, 1).oversized_blocks, 0);
    // 64 frames in pieces of at most 10 make six pieces of 10 and one of 4, 7 calls in all, none
    // above the submodel's size.
    EXPECT_EQ (submodel_stage (*model, 1).blocks_processed, 7);
    // The last sample came through the final 4-frame piece unchanged.
    EXPECT_EQ (output[63], 0.5);
}

// A switch back to a submodel that is still inside a block (it was active when
// the block began) waits for the block to end before resetting it.
TEST (ContainerModel, SwitchNeverResetsASubmodelInsideABlock)
{
    auto model = nam::build_model (container_document (json::array (
        { submodel (0.5, stage_document (json::object())), submodel (1.0, stage_document (json { { "hold", true } })) })));
    model->set_warm_up_on_reset (false);
    model->Reset (48000.0, 16);
    auto& container = as_container (*model);
    auto& large = submodel_stage (*model, 1);

    // Closed before the audio thread starts, so its block is held.
    TestStage::hold_gate = false;
    std::vector<double> input (16, 0.1), output (16);
    std::thread audio ([&] {
        double* in[] = { input.data() };
        double* out[] = { output.data() };
        model->process_block (in, out, 16);
    });
    // Spins until the audio thread is inside the large submodel's block.
    while (TestStage::holding.load() == 0)
        std::this_thread::yield();

    container.set_slimmable_size (0.0); // to the small one: not in use, no wait
    EXPECT_EQ (container.get_active_index(), 0u);

    std::atomic<bool> switched_back { false };
    std::thread control ([&] {
        container.set_slimmable_size (1.0);
        switched_back = true;
    });
    // Gives the control thread time to finish if it were not waiting on the block.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (switched_back.load()) << "reset the submodel the audio thread is running";

    // Opening the gate ends the block, and the pending switch may then reset the large submodel.
    TestStage::hold_gate = true;
    audio.join();
    control.join();
    EXPECT_TRUE (switched_back.load());
    EXPECT_EQ (container.get_active_index(), 1u);
    EXPECT_EQ (large.resets_while_processing.load(), 0);
    // Two resets: one from the model's Reset, one from the switch back after the block.
    EXPECT_EQ (large.reset_count, 2);
}
TEST (ContainerModel, SwitchingWhileTheAudioThreadRuns)
{
    auto model = nam::build_model (container_document (
        json::array ({ submodel (0.5, stage_document (json::object())), submodel (1.0, stage_document (json::object())) })));
    model->set_warm_up_on_reset (false);
    model->Reset (48000.0, 16);
    auto& container = as_container (*model);

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        std::vector<double> buffer (16, 0.1);
        double* io[] = { buffer.data() };
        // One buffer serves as both input and output, processed block after block until done is
        // set.
        while (! done.load())
            model->process_block (io, io, 16);
    });
    // 400 switches alternating between the two submodels while the audio thread keeps processing.
    for (int i = 0; i < 400; ++i)
        container.set_slimmable_size (i % 2 == 0 ? 0.0 : 1.0);
    done = true;
    audio.join();

    // No reset ever landed while that submodel was processing a block.
    EXPECT_EQ (submodel_stage (*model, 0).resets_while_processing.load(), 0);
    EXPECT_EQ (submodel_stage (*model, 1).resets_while_processing.load(), 0);
    // Switch resets carry the container's 16-frame size, so submodel 0 never receives a block
    // larger than it was sized for.
    EXPECT_EQ (submodel_stage (*model, 0).oversized_blocks, 0);
}
} // namespace
