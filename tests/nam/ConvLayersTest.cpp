/*
 * Tests nam::DilatedConv and nam::PointwiseConv against a reference written here. weight_count,
 * file_weight and file_bias lay out and read a flat weight list in the order the layer is expected
 * to consume it. direct_convolution computes the expected output of a whole signal from that list,
 * and the layer is fed the same signal in blocks of mixed sizes from block_sizes. Every layer is
 * configured in the same order: shape and weights (set_size_and_weights, or set_size), then
 * set_max_buffer_size, then process. Other tests pin the weight order, allocation-free processing,
 * refused shapes, history rewinding and warm-frame refill.
 */
#include "nam/conv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "HeapWatch.h"
#include "support/RandomValues.h"

namespace
{
// One layer's parameters; max_block is both the size given to set_max_buffer_size and the largest
// block later passed to process.
struct Shape
{
    int in, out, kernel, dilation, groups;
    bool bias;
    int max_block;
};

// Used in failure messages: Shape { 2, 3, 2, 1, 1, true, 16 } prints "2->3 K2 d1 g1 bias max16".
std::ostream& operator<< (std::ostream& os, const Shape& s)
{
    return os << s.in << "->" << s.out << " K" << s.kernel << " d" << s.dilation << " g" << s.groups << (s.bias ? " bias" : "")
              << " max" << s.max_block;
}

// Groups equal to both channel counts, so a 1 -> 1 layer with one group counts as depthwise too.
bool is_depthwise (const Shape& s)
{
    return s.in == s.groups && s.in == s.out;
}

// How many weights the layer takes from the file, bias included.
std::size_t weight_count (const Shape& s)
{
    // Depthwise keeps one weight per channel and tap; otherwise out/groups x in x K. Example: 2 ->
    // 3, K 2, one group gives 3 x 2 x 2 = 12 taps, plus 3 biases = 15, the count
    // ReadsWeightsInFileOrder uses.
    const std::size_t taps = is_depthwise (s) ? static_cast<std::size_t> (s.in * s.kernel)
                                              : static_cast<std::size_t> (s.out / s.groups * s.in * s.kernel);
    return taps + (s.bias ? static_cast<std::size_t> (s.out) : 0u);
}

// The weight of tap k from input i to output o, looked up in the flat list by
// the file order: depthwise per channel then tap; otherwise per group, output
// channel, input channel, tap. Outside the diagonal groups it is 0.
float file_weight (const std::vector<float>& flat, const Shape& s, int k, int o, int i)
{
    // A depthwise layer has only diagonal weights, stored channel-major, so channel o, tap k sits
    // at o x K + k.
    if (is_depthwise (s))
        return o == i ? flat[static_cast<std::size_t> (o * s.kernel + k)] : 0.0f;
    const int out_per_group = s.out / s.groups, in_per_group = s.in / s.groups;
    // Output channels are split evenly, so integer division gives the group of o.
    const int group = o / out_per_group;
    if (i / in_per_group != group)
        return 0.0f;
    // Example: 4 -> 4, groups 2, K 3, o 3, i 2, k 1: out_per_group 2, group 1, r 1, c 0, index ((1
    // x 2 + 1) x 2 + 0) x 3 + 1 = 19.
    const int r = o % out_per_group, c = i % in_per_group;
    return flat[static_cast<std::size_t> (((group * out_per_group + r) * in_per_group + c) * s.kernel + k)];
}

float file_bias (const std::vector<float>& flat, const Shape& s, int o)
{
    // Biases are the last `out` values of the list, after every tap.
    return s.bias ? flat[weight_count (s) - static_cast<std::size_t> (s.out) + static_cast<std::size_t> (o)] : 0.0f;
}

// The convolution of a whole signal written as the definition reads: tap k
// looks (K - 1 - k) x dilation frames back; before the start, `past` is the input.
Eigen::MatrixXf direct_convolution (const Eigen::MatrixXf& x, const std::vector<float>& flat, const Shape& s,
                                    const Eigen::VectorXf& past)
{
    Eigen::MatrixXf y (s.out, x.cols());
    for (Eigen::Index t = 0; t < x.cols(); ++t)
        for (int o = 0; o < s.out; ++o)
        {
            // Sums in double, so the reference adds less rounding than the float layer under test.
            double sum = file_bias (flat, s, o);
            for (int k = 0; k < s.kernel; ++k)
            {
                // The last tap (k = K - 1) reads frame t itself. With K 3 and dilation 2, tap 0 at
                // t 1 reads 1 - 4 = -3, which falls back to `past`.
                const Eigen::Index source = t - static_cast<Eigen::Index> (s.kernel - 1 - k) * s.dilation;
                for (int i = 0; i < s.in; ++i)
                    sum += static_cast<double> (file_weight (flat, s, k, o, i)) * (source >= 0 ? x (i, source) : past (i));
            }
            y (o, t) = static_cast<float> (sum);
        }
    return y;
}

std::vector<float> random_weights (std::size_t n, unsigned seed)
{
    return sumira_test::random_values (n, seed, -1.0f, 1.0f);
}

Eigen::MatrixXf random_signal (int rows, int cols, unsigned seed)
{
    // A fixed seed makes each signal repeat between runs; the default normal distribution has mean
    // 0 and deviation 1.
    std::mt19937 random (seed);
    std::normal_distribution<float> spread;
    Eigen::MatrixXf x (rows, cols);
    for (Eigen::Index j = 0; j < cols; ++j)
        for (Eigen::Index i = 0; i < rows; ++i)
            x (i, j) = spread (random);
    return x;
}

// Block sizes that mix full blocks with short and single-frame ones.
std::vector<int> block_sizes (int max_block, int total)
{
    // For max_block 16 the pattern is 16, 1, 5, 16, 2, 15, 16, 5.
    const int pattern[] { max_block, 1, std::max (1, max_block / 3), max_block, 2, std::max (1, max_block - 1), max_block, 5 };
    std::vector<int> sizes;
    for (int done = 0, p = 0; done < total; ++p)
    {
        // Each size is clipped to max_block and to what is left, so the sizes sum to exactly
        // `total`. Example: max_block 4 gives 4, 1, 1, 4, 2, 3, 4, 4.
        const int n = std::min ({ pattern[p % 8], max_block, total - done });
        sizes.push_back (n);
        done += n;
    }
    return sizes;
}

void make_layer (nam::DilatedConv& conv, const Shape& s, const std::vector<float>& flat)
{
    // The cursor walks `flat`. If it is not at the end afterwards, weight_count and the layer
    // disagree on how many values the shape takes.
    nam::WeightCursor cursor (flat);
    conv.set_size_and_weights (s.in, s.out, s.kernel, s.dilation, s.bias, s.groups, cursor);
    EXPECT_TRUE (cursor.atEnd()) << s << " left " << cursor.remaining() << " weights";
    conv.set_max_buffer_size (s.max_block);
}
} // namespace

//==============================================================================
class DilatedConvShapes : public testing::TestWithParam<Shape>
{
};

TEST_P (DilatedConvShapes, MatchesTheDirectConvolutionAcrossManyBlocks)
{
    const Shape s = GetParam();
    // The reference uses the same list, so a wrong read order shows up as an output mismatch.
    const auto flat = random_weights (weight_count (s), 11);
    nam::DilatedConv conv;
    make_layer (conv, s, flat);
    EXPECT_EQ (conv.get_in_channels(), s.in);
    EXPECT_EQ (conv.get_out_channels(), s.out);
    EXPECT_EQ (conv.get_kernel_size(), s.kernel);
    EXPECT_EQ (conv.is_depthwise(), is_depthwise (s));

    // Long enough for the history to rewind many times (the block pattern has
    // short blocks, so large sizes need fewer multiples).
    const int total = (s.max_block <= 64 ? 9 : 3) * s.max_block + 3 * (s.kernel - 1) * s.dilation + 17;
    const Eigen::MatrixXf x = random_signal (s.in, total, 5);
    // A zero past means a fresh layer must act as if all input before the first frame were
    // silence.
    const Eigen::MatrixXf expected = direct_convolution (x, flat, s, Eigen::VectorXf::Zero (s.in));

    // Feed it from a larger matrix so the input is a column range with spare rows.
    Eigen::MatrixXf input (s.in, s.max_block);
    int start = 0;
    for (const int n : block_sizes (s.max_block, total))
    {
        input.leftCols (n) = x.middleCols (start, n);
        conv.process (input, n);
        // Copied out, since the output can hold more columns than the n just produced.
        const Eigen::MatrixXf got = conv.get_output().leftCols (n);
        const Eigen::MatrixXf want = expected.middleCols (start, n);
        // The message gives the shape, the block start and its length, so a failure points at the
        // block where the history went wrong.
        ASSERT_TRUE (got.isApprox (want, 1e-4f)) << s << " block at " << start << " of " << n << "\n" << got << "\nvs\n" << want;
        start += n;
    }
}

TEST_P (DilatedConvShapes, ProcessAllocatesNothing)
{
    const Shape s = GetParam();
    nam::DilatedConv conv;
    make_layer (conv, s, random_weights (weight_count (s), 3));
    const Eigen::MatrixXf x = random_signal (s.in, s.max_block, 9);
    // Six block patterns' worth of frames, enough to force the history to rewind during the
    // watched calls.
    const auto sizes = block_sizes (s.max_block, 6 * s.max_block);
    // Set-up happens before the watch exists, so only allocations inside process are counted.
    HeapWatch watch;
    for (const int n : sizes)
        conv.process (x, n);
    EXPECT_EQ (watch.allocations(), 0u) << s;
}

INSTANTIATE_TEST_SUITE_P (Layers, DilatedConvShapes,
                          testing::Values (Shape { 2, 3, 2, 1, 1, true, 16 },   // adjacent taps, read in place
                                           Shape { 3, 5, 3, 4, 1, false, 16 },  // spread taps, gathered
                                           Shape { 4, 4, 1, 1, 1, true, 8 },    // one tap: no history kept
                                           Shape { 4, 4, 3, 2, 2, true, 8 },    // grouped
                                           Shape { 6, 4, 2, 1, 2, false, 12 },  // grouped, in != out
                                           Shape { 3, 3, 3, 3, 3, true, 10 },   // depthwise
                                           Shape { 1, 1, 2, 1, 1, false, 4 },   // one channel: depthwise
                                           Shape { 2, 4, 4, 1, 1, true, 32 },   // four adjacent taps
                                           Shape { 16, 32, 3, 8, 1, true, 64 }, // a typical gated layer
                                           Shape { 32, 64, 3, 1, 1, true, 512 }, Shape { 32, 64, 3, 16, 1, true, 512 },
                                           Shape { 16, 16, 6, 3, 1, true, 2048 }, Shape { 16, 32, 3, 512, 1, true, 4096 }));

TEST (DilatedConv, WideLayersWithLargeBlocksAllocateNothing)
{
    // Large enough that a plain matrix product would take its packing buffers
    // from the heap: a weight matrix too large for them, products cut into
    // column chunks, with adjacent and with spread taps.
    for (const Shape& s : { Shape { 64, 128, 3, 1, 1, true, 2048 }, Shape { 64, 128, 3, 4, 1, true, 2048 },
                            Shape { 16, 32, 3, 1, 1, true, 4096 } })
    {
        nam::DilatedConv conv;
        make_layer (conv, s, random_weights (weight_count (s), 3));
        const Eigen::MatrixXf x = random_signal (s.in, s.max_block, 9);
        HeapWatch watch;
        // One full block and one a frame shorter, both inside the watch.
        conv.process (x, s.max_block);
        conv.process (x, s.max_block - 1);
        EXPECT_EQ (watch.allocations(), 0u) << s;
    }
}

TEST (DilatedConv, ReadsWeightsInFileOrder)
{
    // in 2, out 3, K 2 with a bias: 15 values, r0 s0 k0, r0 s0 k1, r0 s1 k0, ...
    std::vector<float> flat (15);
    for (std::size_t i = 0; i < flat.size(); ++i)
        flat[i] = static_cast<float> (i + 1);
    nam::WeightCursor cursor (flat);
    nam::DilatedConv conv;
    conv.set_size_and_weights (2, 3, 2, 1, true, 1, cursor);
    EXPECT_TRUE (cursor.atEnd());
    // Value (o, i, k) sits at index (o x 2 + i) x 2 + k, plus one. Tap 0 therefore collects the
    // odd numbers: o 1, i 0 reads index 4, value 5.
    EXPECT_EQ (conv.get_tap_weights (0), (Eigen::MatrixXf (3, 2) << 1, 3, 5, 7, 9, 11).finished());
    EXPECT_EQ (conv.get_tap_weights (1), (Eigen::MatrixXf (3, 2) << 2, 4, 6, 8, 10, 12).finished());
    // The last three values are the biases.
    EXPECT_EQ (conv.get_bias(), Eigen::Vector3f (13, 14, 15));

    // Depthwise reads channel by channel: c0k0, c0k1, c0k2, c1k0, ...
    std::vector<float> depthwise_flat { 1, 2, 3, 4, 5, 6 };
    nam::WeightCursor depthwise_cursor (depthwise_flat);
    nam::DilatedConv depthwise;
    // 2 -> 2 in 2 groups is depthwise and takes 2 x 3 = 6 values.
    depthwise.set_size_and_weights (2, 2, 3, 1, false, 2, depthwise_cursor);
    EXPECT_TRUE (depthwise.is_depthwise());
    // get_depthwise_weights takes a tap and returns one weight per channel: channel 1, tap 0 is
    // index 1 x 3 + 0, value 4.
    EXPECT_EQ (depthwise.get_depthwise_weights (0), Eigen::Vector2f (1, 4));
    EXPECT_EQ (depthwise.get_depthwise_weights (2), Eigen::Vector2f (3, 6));

    // Grouped 4 -> 4 in 2 groups: 2 x 2 x 2 x K values, off-diagonal blocks stay 0.
    std::vector<float> grouped_flat (16, 1.0f);
    nam::WeightCursor grouped_cursor (grouped_flat);
    nam::DilatedConv grouped;
    grouped.set_size_and_weights (4, 4, 2, 1, false, 2, grouped_cursor);
    EXPECT_TRUE (grouped_cursor.atEnd());
    for (int k = 0; k < 2; ++k)
    {
        EXPECT_EQ (grouped.get_tap_weights (k).topRightCorner (2, 2), Eigen::Matrix2f::Zero());
        EXPECT_EQ (grouped.get_tap_weights (k).bottomLeftCorner (2, 2), Eigen::Matrix2f::Zero());
        // Diagonal blocks hold the list's ones.
        EXPECT_EQ (grouped.get_tap_weights (k).topLeftCorner (2, 2), Eigen::Matrix2f::Ones());
    }
}

TEST (DilatedConv, RefusesShapesThatCannotWork)
{
    // Returns the exception text, or "accepted" when nothing is thrown, so the exact message can
    // be compared.
    const auto message = [] (auto make) -> std::string {
        try
        {
            make();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "accepted";
    };
    nam::DilatedConv conv;
    // set_size takes (in, out, kernel, bias, dilation, groups): bias comes before dilation, unlike
    // set_size_and_weights.
    EXPECT_EQ (message ([&] { conv.set_size (6, 4, 2, false, 1, 4); }), "in_channels (6) must be divisible by numGroups (4)");
    EXPECT_EQ (message ([&] { conv.set_size (4, 6, 2, false, 1, 4); }), "out_channels (6) must be divisible by numGroups (4)");
    // A group mismatch is a runtime_error, while non-positive sizes below are invalid_argument.
    EXPECT_THROW (conv.set_size (6, 4, 2, false, 1, 4), std::runtime_error);

    EXPECT_THROW (conv.set_size (4, 4, 2, false, 1, 0), std::invalid_argument);
    EXPECT_THROW (conv.set_size (4, 4, 2, false, 1, -2), std::invalid_argument);
    EXPECT_THROW (conv.set_size (4, 4, 0, false, 1, 1), std::invalid_argument);
    EXPECT_THROW (conv.set_size (4, 4, 2, false, 0, 1), std::invalid_argument);
    EXPECT_THROW (conv.set_size (0, 4, 2, false, 1, 1), std::invalid_argument);
    EXPECT_THROW (conv.set_size (4, 0, 2, false, 1, 1), std::invalid_argument);
    // (K - 1) x dilation beyond 32-bit column arithmetic.
    EXPECT_THROW (conv.set_size (1, 1, 3, false, 1 << 30, 1), std::invalid_argument);
    // (2^16 - 1) x 2^16 is close to 2^32, also beyond it.
    EXPECT_THROW (conv.set_size (1, 1, 1 << 16, false, 1 << 16, 1), std::invalid_argument);

    // A valid shape is set first, so the refusal that follows can only come from the zero size.
    conv.set_size (1, 1, 2, false, 1, 1);
    EXPECT_THROW (conv.set_max_buffer_size (0), std::invalid_argument);

    // Weights that run out refuse the layer instead of reading past the list.
    std::vector<float> short_list (7, 0.5f);
    nam::WeightCursor cursor (short_list);
    EXPECT_THROW (conv.set_size_and_weights (2, 2, 2, 1, false, 1, cursor), std::runtime_error);

    nam::PointwiseConv pointwise;
    // PointwiseConv::set_size takes (in, out, bias, groups).
    EXPECT_EQ (message ([&] { pointwise.set_size (6, 4, false, 4); }), "in_channels (6) must be divisible by numGroups (4)");
    EXPECT_THROW (pointwise.set_size (4, 4, false, 0), std::invalid_argument);
}

TEST (DilatedConv, BlocksLongerThanTheSizeAreRefused)
{
    nam::DilatedConv conv;
    conv.set_size (1, 1, 2, false, 1, 1);
    conv.set_max_buffer_size (8);
    const Eigen::MatrixXf x = Eigen::MatrixXf::Zero (1, 9);
    // A 9-frame block exceeds the size of 8 given at set-up.
    EXPECT_THROW (conv.process (x, 9), std::length_error);
}

//==============================================================================
TEST (InputHistory, RewindsTheLookBackToTheFront)
{
    // K 3, dilation 2: look-back 4; blocks of 8 give 16 columns.
    nam::DilatedConv conv;
    conv.set_size (1, 1, 3, false, 2, 1);
    conv.set_max_buffer_size (8);
    const auto& history = conv.get_history();
    // The write position starts after the 4 columns kept for look-back.
    EXPECT_EQ (history.get_capacity(), 16);
    EXPECT_EQ (history.get_write_position(), 4);

    Eigen::MatrixXf first (1, 8), second (1, 8);
    first << 1, 2, 3, 4, 5, 6, 7, 8;
    second << 9, 10, 11, 12, 13, 14, 15, 16;
    conv.process (first, 8);
    EXPECT_EQ (history.get_buffer().middleCols (4, 8), first);
    // 4 + 8 = 12.
    EXPECT_EQ (history.get_write_position(), 12);

    // Another 8 would pass capacity 16 (12 + 8 = 20). So the newest 4 columns move to the front
    // and writing restarts at 4, ending again at 12.
    conv.process (second, 8);
    EXPECT_EQ (history.get_buffer().leftCols (4), first.rightCols (4));
    EXPECT_EQ (history.get_buffer().middleCols (4, 8), second);
    EXPECT_EQ (history.get_write_position(), 12);

    // One tap keeps no past: a block that does not fit goes to column 0.
    nam::DilatedConv single;
    single.set_size (1, 1, 1, false, 1, 1);
    single.set_max_buffer_size (8);
    // Capacity equals the block size here, with no room kept for look-back.
    EXPECT_EQ (single.get_history().get_capacity(), 8);
    single.process (first, 8);
    // Position 8 + 3 passes capacity 8, so the block starts at column 0 and the position ends at
    // 3.
    single.process (second.leftCols (3), 3);
    EXPECT_EQ (single.get_history().get_buffer().leftCols (3), second.leftCols (3));
    EXPECT_EQ (single.get_history().get_write_position(), 3);
}

TEST (DilatedConv, AWarmFrameRefillMakesEveryPastInputThatFrame)
{
    const Shape s { 3, 4, 3, 5, 1, true, 16 };
    const auto flat = random_weights (weight_count (s), 21);
    nam::DilatedConv conv;
    make_layer (conv, s, flat);

    const Eigen::MatrixXf warm = random_signal (s.in, 16, 1);
    // Processing alone does not create a warm frame.
    conv.process (warm, 16);
    EXPECT_FALSE (conv.has_warm_frame());
    conv.keep_warm_frame();
    EXPECT_TRUE (conv.has_warm_frame());
    // The warm frame kept by keep_warm_frame is the newest input at that moment, column 15.
    const Eigen::VectorXf newest = warm.col (15);

    // More input moves on, then the history is refilled with the warm frame.
    for (int i = 0; i < 5; ++i)
        conv.process (random_signal (s.in, 16, 100 + static_cast<unsigned> (i)), 16);
    {
        HeapWatch watch;
        conv.refill_with_warm_frame();
        EXPECT_EQ (watch.allocations(), 0u);
    }

    const Eigen::MatrixXf next = random_signal (s.in, 16, 2);
    conv.process (next, 16);
    // With `newest` as past, every look-back before `next` must read that frame.
    const Eigen::MatrixXf expected = direct_convolution (next, flat, s, newest);
    EXPECT_TRUE (conv.get_output().isApprox (expected, 1e-4f)) << conv.get_output() << "\nvs\n" << expected;

    // New weights drop the warm frame.
    nam::WeightCursor cursor (flat);
    // Even reloading the same list drops the warm frame.
    conv.set_weights (cursor);
    EXPECT_FALSE (conv.has_warm_frame());
}

//==============================================================================
struct PointwiseShape
{
    int in, out, groups;
    bool bias;
};

TEST (PointwiseConv, MatchesTheDirectProductOnBlocksOfLargerMatrices)
{
    for (const auto& p : { PointwiseShape { 3, 5, 1, true }, PointwiseShape { 4, 4, 2, false }, PointwiseShape { 6, 4, 2, true },
                           PointwiseShape { 4, 4, 4, true }, PointwiseShape { 1, 1, 1, false }, PointwiseShape { 8, 16, 4, true } })
    {
        // A pointwise layer is a dilated one with K 1 and dilation 1, so the same reference and
        // weight count apply.
        const Shape s { p.in, p.out, 1, 1, p.groups, p.bias, 32 };
        const auto flat = random_weights (weight_count (s), 4);
        // The shape comes from the constructor; set_weights then reads the list.
        nam::PointwiseConv conv (p.in, p.out, p.bias, p.groups);
        nam::WeightCursor cursor (flat);
        conv.set_weights (cursor);
        EXPECT_TRUE (cursor.atEnd());
        conv.set_max_buffer_size (32);
        EXPECT_EQ (conv.get_out_channels(), p.out);
        EXPECT_EQ (conv.is_depthwise(), is_depthwise (s));

        // Rows 2 .. 2+in of a taller matrix, columns 5 onwards.
        const Eigen::MatrixXf big = random_signal (p.in + 5, 64, 8);
        // A block of `big`, not a copy, so process gets input with an outer stride larger than its
        // row count.
        const auto rows = big.middleRows (2, p.in);
        const Eigen::MatrixXf x = rows.middleCols (5, 20);
        const Eigen::MatrixXf expected = direct_convolution (x, flat, s, Eigen::VectorXf::Zero (p.in));
        {
            HeapWatch watch;
            // The uncopied block goes straight into process, inside the watch.
            conv.process (rows.middleCols (5, 20), 20);
            EXPECT_EQ (watch.allocations(), 0u);
        }
        EXPECT_TRUE (conv.get_output().leftCols (20).isApprox (expected, 1e-5f)) << p.in << "->" << p.out << " g" << p.groups;

        // An assignment, not an accumulation.
        conv.process (rows.middleCols (5, 20), 20);
        EXPECT_TRUE (conv.get_output().leftCols (20).isApprox (expected, 1e-5f));
    }
}

TEST (PointwiseConv, OneChannelIsDepthwiseAndReadsTheSameWay)
{
    // Weight 2.5, bias -1: 1 -> 1.5, 2 -> 4, -2 -> -6.
    std::vector<float> flat { 2.5f, -1.0f };
    nam::WeightCursor cursor (flat);
    nam::PointwiseConv conv (1, 1, true, 1);
    conv.set_weights (cursor);
    EXPECT_TRUE (conv.is_depthwise());
    conv.set_max_buffer_size (4);
    const Eigen::MatrixXf x = (Eigen::MatrixXf (1, 3) << 1, 2, -2).finished();
    conv.process (x, 3);
    EXPECT_EQ (conv.get_output().leftCols (3), (Eigen::MatrixXf (1, 3) << 1.5f, 4.0f, -6.0f).finished());
}
