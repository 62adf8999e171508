#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>


#include "nam/partitioned_convolver.h"
#include "HeapWatch.h"

namespace
{
std::vector<float> random_signal (std::size_t length, unsigned seed, float scale = 1.0f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-scale, scale);
    std::vector<float> signal (length);
    for (auto& sample : signal)
        sample = distribution (generator);
    return signal;
}

// A response that decays like a real cabinet's, so the sum of its taps stays
// near 1 and float rounding is comparable across lengths.
std::vector<float> decaying_response (std::size_t length, unsigned seed)
{
    auto response = random_signal (length, seed);
    const double decay = 6.0 / static_cast<double> (std::max<std::size_t> (length, 1));
    for (std::size_t k = 0; k < length; ++k)
        response[k] *= static_cast<float> (std::exp (-decay * static_cast<double> (k)) / std::sqrt (1.0 + k * 0.05));
    return response;
}

// The obvious convolution, in double: y[n] = sum over k of h[k] x[n - k],
// accumulated input sample by input sample so that silent stretches of a
// sparse input cost nothing.
std::vector<double> reference_convolution (const std::vector<float>& response, const std::vector<float>& input)
{
    std::vector<double> output (input.size(), 0.0);
    for (std::size_t m = 0; m < input.size(); ++m)
    {
        if (input[m] == 0.0f)
            continue;
        const auto taps = std::min (response.size(), input.size() - m);
        for (std::size_t k = 0; k < taps; ++k)
            output[m + k] += static_cast<double> (response[k]) * input[m];
    }
    return output;
}

// Random values at about one sample in fifty: content in every block of every
// stage, at a fraction of the reference's cost for long responses.
std::vector<float> sparse_signal (std::size_t length, unsigned seed)
{
    auto signal = random_signal (length, seed);
    std::mt19937 generator (seed + 1);
    std::uniform_int_distribution<int> keep (0, 49);
    for (auto& sample : signal)
        if (keep (generator) != 0)
            sample = 0.0f;
    return signal;
}

// Runs one branch through a convolver in blocks of block_frames, the input
// preceded by head_length - 1 zeros of history as the model's buffer gives it.
std::vector<double> run_convolver (nam::PartitionedConvolver& convolver, const std::vector<float>& response,
                                   const std::vector<float>& input, int block_frames)
{
    const auto head = nam::make_head_kernel (response, convolver.get_head_length());
    const std::size_t past = static_cast<std::size_t> (std::max (convolver.get_head_length(), 1));
    std::vector<float> history (past + input.size(), 0.0f);
    std::copy (input.begin(), input.end(), history.begin() + static_cast<std::ptrdiff_t> (past));
    std::vector<double> output (input.size(), 0.0);
    for (std::size_t start = 0; start < input.size(); start += static_cast<std::size_t> (block_frames))
    {
        const int frames = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block_frames), input.size() - start));
        convolver.process_branch (0, head.data(), history.data() + past + start, output.data() + start, frames);
        convolver.finish_block (frames);
    }
    return output;
}

// Largest error relative to the signal's peak: float spectra round at about
// 1e-7 of the level, summed over a few partitions.
double relative_error (const std::vector<double>& actual, const std::vector<double>& expected)
{
    double peak = 1e-30, error = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max (peak, std::abs (expected[i]));
        error = std::max (error, std::abs (actual[i] - expected[i]));
    }
    return error / peak;
}

using Layout = std::vector<std::tuple<int, int, int>>; // offset, block, partitions

Layout layout_of (const nam::PartitionedConvolver& convolver)
{
    Layout layout;
    for (const auto& stage : convolver.get_stages())
        layout.emplace_back (stage.offset, stage.block_size, stage.partition_count);
    return layout;
}
} // namespace

TEST (PartitionedConvolver, StageLayoutsFollowTheDispatchTable)
{
    struct Case
    {
        int receptive_field;
        int head;
        Layout stages;
        int ring;
    };
    const std::vector<Case> cases {
        { 100, 100, {}, 400 },
        { 1025, 128, { { 128, 128, 3 }, { 512, 256, 2 }, { 1024, 512, 1 } }, 2048 },
        { 8192, 128, { { 128, 128, 3 }, { 512, 256, 2 }, { 1024, 512, 2 }, { 2048, 1024, 2 }, { 4096, 2048, 2 } }, 8192 },
        { 48000, 64, { { 64, 64, 3 }, { 256, 128, 2 }, { 512, 256, 2 }, { 1024, 512, 2 }, { 2048, 1024, 2 }, { 4096, 2048, 2 }, { 8192, 4096, 10 } }, 16384 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.receptive_field);
        nam::PartitionedConvolver convolver ({ std::vector<float> (static_cast<std::size_t> (c.receptive_field), 0.0f) }, c.receptive_field, 1);
        EXPECT_EQ (convolver.get_head_length(), c.head);
        EXPECT_EQ (layout_of (convolver), c.stages);
        EXPECT_EQ (convolver.get_ring_size(), c.ring);
        for (const auto& stage : convolver.get_stages())
        {
            EXPECT_EQ (stage.fft_size, 2 * stage.block_size);
            EXPECT_EQ (stage.bin_count, stage.block_size + 1);
            EXPECT_EQ (stage.immediate, &stage == &convolver.get_stages().front());
        }
    }
}

// Every later stage must be able to spread its work over a whole block period:
// that needs an offset of at least twice its block.
TEST (PartitionedConvolver, LaterStagesStartAtLeastTwoBlocksIn)
{
    for (int receptive_field : { 129, 1000, 1025, 3000, 8193, 30000, 48001, 240000, 300000 })
    {
        nam::PartitionedConvolver convolver ({ std::vector<float> (static_cast<std::size_t> (receptive_field), 0.0f) }, receptive_field, 1);
        const auto& stages = convolver.get_stages();
        ASSERT_FALSE (stages.empty()) << receptive_field;
        int covered = convolver.get_head_length();
        for (std::size_t s = 0; s < stages.size(); ++s)
        {
            EXPECT_EQ (stages[s].offset, covered) << receptive_field;
            if (s > 0)
            {
                EXPECT_GE (stages[s].offset, 2 * stages[s].block_size) << receptive_field;
            }
            covered += stages[s].block_size * stages[s].partition_count;
        }
        EXPECT_GE (covered, receptive_field);
        EXPECT_LT (covered - stages.back().block_size, receptive_field) << "a whole partition beyond the response";
    }
}

// Lengths around the head and stage borders, with blocks of one frame, of the
// largest size, and of an odd size that straddles block completions.
TEST (PartitionedConvolver, EqualsDirectConvolution)
{
    struct Case
    {
        int receptive_field;
        int signal_length;
        std::vector<int> block_sizes;
        bool sparse = false;
    };
    const std::vector<Case> cases {
        { 64, 700, { 1, 512 } },                 // head only
        { 128, 700, { 1, 512 } },                // head only, first block of its row
        { 129, 1500, { 1, 512, 37 } },           // head + 1: one tap in the first stage
        { 513, 3000, { 1, 512, 37 } },           // 4 x head + 1: one tap in the second stage
        { 1025, 5000, { 1, 512 } },              // first FFT row
        { 8192, 20000, { 1, 512, 300 } },        // longest response of its row
        { 48000, 12000, { 1 } },                 // every stage, short signal
        { 48000, 60000, { 512 }, true },         // every stage, past the response's end
    };
    for (const auto& c : cases)
    {
        const auto response = decaying_response (static_cast<std::size_t> (c.receptive_field), 7u + static_cast<unsigned> (c.receptive_field));
        const auto input = c.sparse ? sparse_signal (static_cast<std::size_t> (c.signal_length), 11u)
                                    : random_signal (static_cast<std::size_t> (c.signal_length), 11u);
        const auto expected = reference_convolution (response, input);
        for (int block : c.block_sizes)
        {
            SCOPED_TRACE (testing::Message() << "taps " << c.receptive_field << ", block " << block);
            nam::PartitionedConvolver convolver ({ response }, c.receptive_field, 1);
            EXPECT_LT (relative_error (run_convolver (convolver, response, input, block), expected), 2e-6);
        }
    }
}

// An impulse reproduces every tap at its own delay, including the taps on
// each side of the borders between the head and the stages.
TEST (PartitionedConvolver, ImpulseReproducesEveryTapAtItsDelay)
{
    const int receptive_field = 5000;
    std::vector<float> response (receptive_field);
    for (int k = 0; k < receptive_field; ++k)
        response[static_cast<std::size_t> (k)] = 1.0f + static_cast<float> (k % 97) / 97.0f;
    std::vector<float> input (static_cast<std::size_t> (receptive_field + 3000), 0.0f);
    input[100] = 1.0f; // not at a block border of any stage
    nam::PartitionedConvolver convolver ({ response }, receptive_field, 1);
    const auto output = run_convolver (convolver, response, input, 64);
    for (std::size_t n = 0; n < output.size(); ++n)
    {
        const double expected = n >= 100 && n < 100 + response.size() ? response[n - 100] : 0.0;
        ASSERT_NEAR (output[n], expected, 2e-5) << "sample " << n;
    }
}

// Two branches that share one response, then two with their own: each keeps
// its own ring and stage state.
TEST (PartitionedConvolver, BranchesAreIndependent)
{
    const int receptive_field = 3000;
    const std::vector<std::vector<float>> responses { decaying_response (receptive_field, 1), decaying_response (receptive_field, 2) };
    const std::vector<std::vector<float>> inputs { random_signal (6000, 3), random_signal (6000, 4) };
    for (std::size_t response_count : { 1u, 2u })
    {
        SCOPED_TRACE (response_count);
        const std::vector<std::vector<float>> used (responses.begin(), responses.begin() + static_cast<std::ptrdiff_t> (response_count));
        nam::PartitionedConvolver convolver (used, receptive_field, 2);
        const int past = convolver.get_head_length();
        std::vector<std::vector<float>> histories (2);
        std::vector<std::vector<float>> heads (2);
        std::vector<std::vector<double>> outputs (2, std::vector<double> (6000, 0.0));
        for (int c = 0; c < 2; ++c)
        {
            histories[c].assign (static_cast<std::size_t> (past), 0.0f);
            histories[c].insert (histories[c].end(), inputs[c].begin(), inputs[c].end());
            heads[c] = nam::make_head_kernel (used[response_count == 1 ? 0 : c], past);
        }
        for (int start = 0; start < 6000; start += 250)
        {
            for (int c = 0; c < 2; ++c)
                convolver.process_branch (c, heads[c].data(), histories[c].data() + past + start, outputs[c].data() + start, 250);
            convolver.finish_block (250);
        }
        for (int c = 0; c < 2; ++c)
            EXPECT_LT (relative_error (outputs[c], reference_convolution (used[response_count == 1 ? 0 : c], inputs[c])), 2e-6) << c;
    }
}

TEST (PartitionedConvolver, ClearedStateRunsLikeANewConvolver)
{
    const int receptive_field = 2500;
    const auto response = decaying_response (receptive_field, 5);
    const auto input = random_signal (4000, 6);
    nam::PartitionedConvolver fresh ({ response }, receptive_field, 1);
    const auto first = run_convolver (fresh, response, input, 100);
    (void) run_convolver (fresh, response, random_signal (777, 8), 64); // leave state and counter mid-block
    fresh.clear_state();
    EXPECT_EQ (fresh.get_sample_counter(), 0);
    EXPECT_EQ (run_convolver (fresh, response, input, 100), first);
}

// The audio path uses only what the constructor made: no operator new and no
// Eigen heap use, through block completions and inverse transforms of every stage.
TEST (PartitionedConvolver, ProcessingAllocatesNothing)
{
    const int receptive_field = 48000;
    const auto response = decaying_response (receptive_field, 9);
    const auto input = random_signal (20000, 10);
    nam::PartitionedConvolver convolver ({ response }, receptive_field, 1);
    const auto head = nam::make_head_kernel (response, convolver.get_head_length());
    std::vector<float> history (static_cast<std::size_t> (convolver.get_head_length()) + input.size(), 0.0f);
    std::copy (input.begin(), input.end(), history.begin() + convolver.get_head_length());
    std::vector<double> output (input.size(), 0.0);

    std::size_t allocations = 0;
    {
        // Counts operator new and malloc, and turns on Eigen's own heap check.
        HeapWatch watch;
        for (std::size_t start = 0; start < input.size(); start += 500)
        {
            convolver.process_branch (0, head.data(), history.data() + convolver.get_head_length() + start, output.data() + start, 500);
            convolver.finish_block (500);
        }
        allocations = watch.allocations();
    }
    EXPECT_EQ (allocations, 0u);
}

TEST (PartitionedConvolver, RefusesBadShapes)
{
    EXPECT_THROW (nam::PartitionedConvolver ({ std::vector<float> (10) }, 11, 1), std::invalid_argument);
    EXPECT_THROW (nam::PartitionedConvolver ({ std::vector<float> (10), std::vector<float> (10) }, 10, 3), std::invalid_argument);
    EXPECT_THROW (nam::PartitionedConvolver ({}, 0, 1), std::invalid_argument);
    EXPECT_THROW (nam::PartitionedConvolver ({ std::vector<float> (10) }, -1, 1), std::length_error);
}
