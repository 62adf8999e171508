// Block-size independence and the real-time rule for the LSTM and ConvNet models.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HeapWatch.h"
#include "RecurrentConvTestSupport.h"

using namespace sumira_test;

namespace
{
// A model document paired with the suffix that names its test instance.
struct NamedModel
{
    const char* name;
    nlohmann::json document;
};

std::vector<NamedModel> models()
{
    auto lstm = [] (int layers, int hidden)
    {
        // The head takes hidden + 1 weights. The first layer takes a 4h x (1 + h) gate matrix plus
        // 6h: 4h biases and h each of initial hidden and cell state. Each deeper layer's gate
        // matrix is 4h x 2h. For 2 layers of 8 this gives 9 + 288 + 48 + 512 + 48 = 905.
        const std::size_t count = static_cast<std::size_t> (1 * (hidden + 1) + 4 * hidden * (1 + hidden) + 6 * hidden
                                                            + (layers - 1) * (4 * hidden * 2 * hidden + 6 * hidden));
        return model_document ("LSTM", { { "num_layers", layers }, { "input_size", 1 }, { "hidden_size", hidden } },
                               random_values (count, 41), 48000.0);
    };
    auto convnet = [] (int channels, std::vector<int> dilations, bool batchnorm)
    {
        std::size_t count = 0;
        for (std::size_t i = 0; i < dilations.size(); ++i)
            count += static_cast<std::size_t> (2 * (i == 0 ? 1 : channels) * channels + (batchnorm ? 4 * channels + 1 : channels));
        count += static_cast<std::size_t> (channels + 1);
        // Positive weights keep the batch-norm variances positive.
        return model_document ("ConvNet",
                               { { "channels", channels }, { "dilations", dilations }, { "batchnorm", batchnorm },
                                 { "activation", "Tanh" } },
                               random_values (count, 43, 0.05f, 0.3f), 48000.0);
    };
    // Three models: a 2-layer LSTM of width 8, an 8-layer ConvNet of 4 channels, and a 7-layer
    // ConvNet of 3 channels with batch norm whose dilations grow by threes up to 729.
    return { { "lstm", lstm (2, 8) }, { "convnet", convnet (4, { 1, 2, 4, 8, 16, 32, 64, 128 }, false) },
             { "convnet_batchnorm", convnet (3, { 1, 3, 9, 27, 81, 243, 729 }, true) } };
}

class LstmConvNetBlocks : public testing::TestWithParam<NamedModel>
{
};

// The reference run uses the same block length as its maximum, 512. Each later run must match it
// frame by frame, whatever its maximum and block length.
TEST_P (LstmConvNetBlocks, OutputDoesNotDependOnTheBlockSize)
{
    // One channel of 3000 frames, enough for several blocks of every length tried below.
    const std::vector<std::vector<double>> input { random_signal (3000, 7) };
    auto reference_model = build_and_reset (GetParam().document, 512);
    const auto reference = run_blocks (*reference_model, input, 512);

    // max_block is the size the model is built and reset for, and block is the length run_blocks
    // hands it.
    struct Run
    {
        int max_block, block;
    };
    // The last one hands the model blocks larger than it was sized for.
    for (const Run run : { Run { 512, 1 }, Run { 512, 7 }, Run { 512, 64 }, Run { 64, 512 }, Run { 7, 3000 } })
    {
        auto model = build_and_reset (GetParam().document, run.max_block);
        const auto output = run_blocks (*model, input, run.block);
        // The tolerance is relative with a floor of 1, so values near zero are compared
        // absolutely. A reference value of 2.0 allows a difference of 3e-6.
        for (std::size_t t = 0; t < reference[0].size(); ++t)
            ASSERT_NEAR (output[0][t], reference[0][t], 1e-6 * (1.0 + std::abs (reference[0][t])))
                << "max block " << run.max_block << ", blocks of " << run.block << ", frame " << t;
    }
}

TEST_P (LstmConvNetBlocks, ProcessingAllocatesNothingAfterReset)
{
    // The same check runs with the third build_and_reset argument off and then on, so neither
    // warm-up setting may leave work that allocates during processing.
    for (const bool warm_up : { false, true })
    {
        auto model = build_and_reset (GetParam().document, 512, warm_up);
        const auto signal = random_signal (2000, 3);
        std::vector<double> in = signal, out (signal.size());
        double* inputs[] = { in.data() };
        double* outputs[] = { out.data() };

        // The count is read before the watch goes out of scope, and checked outside the watched
        // region.
        std::size_t allocations = 0;
        {
            HeapWatch watch; // operator new, malloc, and Eigen's own no-malloc check
            for (const int n : { 512, 1, 7, 512, 64, 2000 }) // 2000: above the maximum, run in pieces
                model->process_block (inputs, outputs, n);
            allocations = watch.allocations();
        }
        EXPECT_EQ (allocations, 0u) << "warm-up " << warm_up;
    }
}

TEST_P (LstmConvNetBlocks, NonFiniteInputEntersAsSilence)
{
    std::vector<std::vector<double>> spoiled { random_signal (1000, 12) };
    auto clean = spoiled;
    // The clean twin holds 0 at exactly the frames that get spoiled below.
    for (const std::size_t t : { 100u, 101u, 555u, 700u, 701u })
        clean[0][t] = 0.0;
    spoiled[0][100] = std::nan ("");
    spoiled[0][101] = std::numeric_limits<double>::infinity();
    spoiled[0][555] = -std::numeric_limits<double>::infinity();
    // Finite doubles beyond the float range become infinite in the model.
    spoiled[0][700] = 1e300;
    spoiled[0][701] = -1e300;

    // Two fresh models with identical settings start in identical states. EXPECT_EQ then demands
    // bit-identical outputs, not merely close ones.
    auto model = build_and_reset (GetParam().document, 64);
    auto reference = build_and_reset (GetParam().document, 64);
    EXPECT_EQ (run_blocks (*model, spoiled, 64), run_blocks (*reference, clean, 64));
}

// Each instance is named after the NamedModel's name, such as lstm or convnet_batchnorm.
INSTANTIATE_TEST_SUITE_P (Models, LstmConvNetBlocks, testing::ValuesIn (models()),
                          [] (const testing::TestParamInfo<NamedModel>& info) { return std::string (info.param.name); });
} // namespace
