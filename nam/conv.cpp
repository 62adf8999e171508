/*
 * Builds dilated and pointwise convolution layers over channels-by-frames matrices. The calls go
 * in order: set_size checks the shape and zeroes the weights, set_weights reads them from a
 * cursor, set_max_buffer_size sizes the history and output, and process fills the first num_frames
 * output columns. DilatedConv keeps past input in an InputHistory and takes a per-channel path, a
 * single-product path or a per-tap path. Which one depends on the depthwise shape and on the
 * dilation.
 */
#include "nam/conv.h"

#include "nam/dsp.h"
#include "nam/product.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam
{
namespace
{
// The history holds max block + 2 x look_back columns: keep it within the
// per-channel history bound models share.
constexpr std::int64_t max_look_back = max_history_samples / 2;

// Grouped layers are kept as full block-diagonal matrices, `groups` times the
// size of the weights the file gives; beyond a few groups that expansion must
// stay small, or a short file could claim gigabytes.
constexpr std::int64_t max_free_groups = 16;
// Up to 2^20 = 1,048,576 expanded weights: 1024 to 1024 channels with kernel 3 in 32 groups needs
// 3,145,728 and is refused.
constexpr std::int64_t max_grouped_elements = std::int64_t { 1 } << 20;

void check_grouped_size (int in_channels, int out_channels, int kernel_size, int groups, bool depthwise)
{
    // Depthwise layers store one weight per channel and tap, so nothing expands. Up to 16 groups
    // the expansion is at most 16 times the file's weight count.
    if (depthwise || groups <= max_free_groups)
        return;
    const std::int64_t elements = static_cast<std::int64_t> (in_channels) * out_channels * kernel_size;
    if (elements > max_grouped_elements)
        throw std::invalid_argument ("Grouped convolution of " + std::to_string (in_channels) + " to "
                                     + std::to_string (out_channels) + " channels in " + std::to_string (groups)
                                     + " groups is too large.");
}

void require_at_least_one (int value, const char* what)
{
    if (value < 1)
        throw std::invalid_argument (std::string (what) + " must be at least 1, got " + std::to_string (value) + ".");
}

// The shape checks both layers share; the group messages are part of the file format's errors.
void check_shape (int in_channels, int out_channels, int groups)
{
    require_at_least_one (in_channels, "in_channels");
    require_at_least_one (out_channels, "out_channels");
    require_at_least_one (groups, "groups");
    if (in_channels % groups != 0)
        throw std::runtime_error ("in_channels (" + std::to_string (in_channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error ("out_channels (" + std::to_string (out_channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
}

void check_block (int num_frames, int max_buffer_size)
{
    // With max_buffer_size at 0, as set_size leaves it, only an empty block passes, so processing
    // before set_max_buffer_size throws.
    if (num_frames < 0 || num_frames > max_buffer_size)
        throw std::length_error ("Block of " + std::to_string (num_frames) + " frames exceeds the layer's maximum of "
                                 + std::to_string (max_buffer_size) + ".");
}
} // namespace

//==============================================================================
void InputHistory::reset (int channels, int new_max_block)
{
    // look_back must already be set, and set_max_buffer_size does so first. For example, look_back
    // 4 and max_block 8 give 16 columns.
    const std::int64_t capacity = static_cast<std::int64_t> (new_max_block) + 2 * static_cast<std::int64_t> (look_back);
    if (capacity > std::numeric_limits<int>::max())
        throw std::length_error ("Convolution history of " + std::to_string (capacity) + " columns is too large.");
    buffer.setZero (channels, static_cast<Eigen::Index> (capacity));
    max_block = new_max_block;
    write_position = look_back;
}

void InputHistory::write (const ConstMatrixView& block, int num_frames)
{
    if (write_position + num_frames > buffer.cols())
    {
        // Only the newest look_back columns are ever read again. The source lies
        // wholly after the destination because blocks never exceed max_block.
        if (look_back > 0)
            buffer.leftCols (look_back) = buffer.middleCols (write_position - look_back, look_back);
        write_position = look_back;
    }
    // write does not advance write_position: process reads this block and its delayed views first,
    // then calls advance.
    buffer.middleCols (write_position, num_frames) = block.leftCols (num_frames);
}

void InputHistory::copy_newest (Eigen::VectorXf& column) const
{
    column.resize (buffer.rows());
    // Otherwise there is no newest column to copy, and zeros stand in for it.
    if (write_position > 0 && write_position <= buffer.cols())
        column = buffer.col (write_position - 1);
    else
        column.setZero();
}

void InputHistory::restore (const Eigen::VectorXf& column)
{
    if (buffer.rows() != column.size())
        buffer.resize (column.size(), buffer.cols());
    // Every column becomes the saved frame, as if that input had been constant for the whole
    // history. Writing restarts after look_back columns.
    buffer.colwise() = column;
    write_position = look_back;
}

//==============================================================================
void DilatedConv::set_size (int in_channels, int out_channels, int new_kernel_size, bool with_bias, int new_dilation,
                            int new_groups)
{
    check_shape (in_channels, out_channels, new_groups);
    require_at_least_one (new_kernel_size, "kernel_size");
    require_at_least_one (new_dilation, "dilation");
    // Computed in 64 bits so large kernel and dilation values cannot wrap; kernel 3 at dilation
    // 512 looks back 1024 frames.
    const std::int64_t look_back = static_cast<std::int64_t> (new_kernel_size - 1) * new_dilation;
    if (look_back > max_look_back)
        throw std::invalid_argument ("Convolution look-back of " + std::to_string (look_back) + " frames (kernel_size "
                                     + std::to_string (new_kernel_size) + ", dilation " + std::to_string (new_dilation)
                                     + ") is too large.");

    check_grouped_size (in_channels, out_channels, new_kernel_size, new_groups,
                        in_channels == new_groups && in_channels == out_channels);

    groups = new_groups;
    dilation = new_dilation;
    kernel_size = new_kernel_size;
    // A layer is depthwise when in, out and groups are equal: each channel is filtered only by its
    // own kernel, so a vector per tap replaces a mostly zero matrix.
    depthwise = in_channels == groups && in_channels == out_channels;

    const auto taps = static_cast<std::size_t> (kernel_size);
    if (depthwise)
    {
        channels = in_channels;
        weights.clear();
        depthwise_weights.assign (taps, Eigen::VectorXf::Zero (channels));
        stacked_weights.resize (0, 0);
    }
    else
    {
        channels = 0;
        depthwise_weights.clear();
        // Grouped layers keep full out x in matrices whose entries outside the groups stay zero,
        // so one dense product serves any group count.
        weights.assign (taps, Eigen::MatrixXf::Zero (out_channels, in_channels));
        // The taps sit side by side: columns k x in up to k x in + in - 1 hold tap k's matrix,
        // matching the stacked history view in process.
        stacked_weights.setZero (out_channels, static_cast<Eigen::Index> (in_channels) * kernel_size);
    }

    if (with_bias)
        bias.setZero (out_channels);
    else
        bias.resize (0);

    warm_frame.setZero (in_channels);
    warm_frame_held = false;

    // A new shape needs sizing again before it can process.
    max_buffer_size = 0;
    output.resize (0, 0);
}

void DilatedConv::set_weights (WeightCursor& cursor)
{
    if (depthwise)
    {
        // Depthwise weights are read channel by channel, and each channel's taps run from 0 to
        // kernel_size - 1.
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < kernel_size; ++k)
                depthwise_weights[static_cast<std::size_t> (k)] (c) = cursor.next();
    }
    else if (kernel_size > 0)
    {
        const int out_per_group = get_out_channels() / groups;
        const int in_per_group = get_in_channels() / groups;
        // Weights are read by group, then by output row and input column within the group, then by
        // tap. With 4 inputs in 2 groups, input s of group 1 lands in column 2 + s.
        for (int g = 0; g < groups; ++g)
            for (int r = 0; r < out_per_group; ++r)
                for (int s = 0; s < in_per_group; ++s)
                    for (int k = 0; k < kernel_size; ++k)
                        weights[static_cast<std::size_t> (k)] (g * out_per_group + r, g * in_per_group + s) = cursor.next();
        // The stacked copy must follow every weight change, because the adjacent-tap path reads
        // only it.
        rebuild_stacked_weights();
    }

    for (Eigen::Index i = 0; i < bias.size(); ++i)
        bias (i) = cursor.next();

    warm_frame_held = false;
}

void DilatedConv::set_size_and_weights (int in_channels, int out_channels, int new_kernel_size, int new_dilation,
                                        bool with_bias, int new_groups, WeightCursor& cursor)
{
    set_size (in_channels, out_channels, new_kernel_size, with_bias, new_dilation, new_groups);
    set_weights (cursor);
}

void DilatedConv::rebuild_stacked_weights()
{
    const auto in = static_cast<Eigen::Index> (get_in_channels());
    for (int k = 0; k < kernel_size; ++k)
        stacked_weights.middleCols (k * in, in) = weights[static_cast<std::size_t> (k)];
}

void DilatedConv::set_max_buffer_size (int size)
{
    require_at_least_one (size, "Maximum buffer size");
    // Tap k reads (kernel_size - 1 - k) x dilation frames back, so the oldest tap needs
    // (kernel_size - 1) x dilation past frames.
    history.set_look_back (kernel_size > 0 ? (kernel_size - 1) * dilation : 0);
    history.reset (get_in_channels(), size);
    output.setZero (get_out_channels(), size);
    max_buffer_size = size; // last: a sizing that throws keeps the previous size
}

void DilatedConv::process (const ConstMatrixView& input, int num_frames)
{
    check_block (num_frames, max_buffer_size);
    // An empty block leaves both the output and the history untouched.
    if (num_frames == 0 || kernel_size == 0)
        return;

    history.write (input, num_frames);
    auto out = output.leftCols (num_frames);
    const auto& buffer = history.get_buffer();
    const int in = get_in_channels();

    if (depthwise)
    {
        out.setZero();
        // Each tap scales its delayed view row by row with that channel's weights and adds it. Tap
        // kernel_size - 1 is the current frame.
        for (int k = 0; k < kernel_size; ++k)
            out.array() += history.read (num_frames, (kernel_size - 1 - k) * dilation).array().colwise()
                           * depthwise_weights[static_cast<std::size_t> (k)].array();
    }
    else if (dilation == 1 || kernel_size == 1)
    {
        // Adjacent taps: column j of the taps' stacked inputs is K consecutive
        // history columns, which already lie one after another in memory, so
        // the whole layer is one product with the taps side by side.
        const float* first = buffer.data() + static_cast<Eigen::Index> (history.get_write_position() - (kernel_size - 1)) * in;
        // Column j of this map starts at history column write_position - (K - 1) + j and spans K x
        // in floats, that is K frames ending at frame j of the block. With K 3 and in 2, rows 0-1
        // hold frame j - 2 and rows 4-5 hold frame j. Neighbouring columns overlap, so the outer
        // stride is one frame.
        Eigen::Map<const Eigen::MatrixXf, 0, Eigen::OuterStride<>> stacked (first, static_cast<Eigen::Index> (in) * kernel_size,
                                                                            num_frames, Eigen::OuterStride<> (in));
        // Row block k of the map is delayed by K - 1 - k frames, the same delay that tap k uses,
        // so this one product covers every tap.
        product_into (out, stacked_weights, stacked);
    }
    else
    {
        // Spread taps: one product per tap over its view of the history
        // (measured faster than gathering the views into one stacked input).
        product_into (out, weights[static_cast<std::size_t> (kernel_size - 1)], history.read (num_frames, 0));
        // Tap kernel_size - 1, the undelayed one, starts the sum, and each earlier tap k adds its
        // view from (kernel_size - 1 - k) x dilation frames back. Kernel 3 at dilation 2 reads
        // delays 0, 2 and 4.
        for (int k = kernel_size - 2; k >= 0; --k)
            product_add_into (out, weights[static_cast<std::size_t> (k)], history.read (num_frames, (kernel_size - 1 - k) * dilation));
    }

    if (bias.size() > 0)
        out.colwise() += bias;

    // Advancing only after all reads keeps delays counted from the start of this block, and the
    // next block then sees these frames as its past.
    history.advance (num_frames);
}

int DilatedConv::get_in_channels() const noexcept
{
    if (depthwise)
        return channels;
    // Before set_size there are no tap matrices, so the layer reports zero channels.
    return weights.empty() ? 0 : static_cast<int> (weights[0].cols());
}

int DilatedConv::get_out_channels() const noexcept
{
    if (depthwise)
        return channels;
    return weights.empty() ? 0 : static_cast<int> (weights[0].rows());
}

void DilatedConv::keep_warm_frame()
{
    history.copy_newest (warm_frame);
    warm_frame_held = true;
}

void DilatedConv::refill_with_warm_frame()
{
    history.restore (warm_frame);
}

//==============================================================================
PointwiseConv::PointwiseConv (int in_channels, int out_channels, bool bias_on, int new_groups)
{
    set_size (in_channels, out_channels, bias_on, new_groups);
}

void PointwiseConv::set_size (int in_channels, int out_channels, bool bias_on, int new_groups)
{
    check_shape (in_channels, out_channels, new_groups);
    check_grouped_size (in_channels, out_channels, 1, new_groups, in_channels == new_groups && in_channels == out_channels);
    groups = new_groups;
    // The depthwise rule is the same as in DilatedConv: one weight per channel instead of an out x
    // in matrix.
    depthwise = in_channels == groups && in_channels == out_channels;
    if (depthwise)
    {
        channels = in_channels;
        depthwise_weight.setZero (channels);
        weight.resize (0, 0);
    }
    else
    {
        channels = 0;
        depthwise_weight.resize (0);
        weight.setZero (out_channels, in_channels);
    }
    with_bias = bias_on;
    if (with_bias)
        bias.setZero (out_channels);
    else
        bias.resize (0);
    max_buffer_size = 0;
    output.resize (0, 0);
}

void PointwiseConv::set_weights (WeightCursor& cursor)
{
    if (depthwise)
    {
        for (int c = 0; c < channels; ++c)
            depthwise_weight (c) = cursor.next();
    }
    else
    {
        const int out_per_group = get_out_channels() / groups;
        const int in_per_group = get_in_channels() / groups;
        // Weights are read by group, then by output row and input column within the group. Entries
        // outside the groups stay zero.
        for (int g = 0; g < groups; ++g)
            for (int r = 0; r < out_per_group; ++r)
                for (int s = 0; s < in_per_group; ++s)
                    weight (g * out_per_group + r, g * in_per_group + s) = cursor.next();
    }
    for (Eigen::Index i = 0; i < bias.size(); ++i)
        bias (i) = cursor.next();
}

void PointwiseConv::set_max_buffer_size (int size)
{
    require_at_least_one (size, "Maximum buffer size");
    output.setZero (get_out_channels(), size);
    max_buffer_size = size; // last: a sizing that throws keeps the previous size
}

void PointwiseConv::process (const ConstMatrixView& input, int num_frames)
{
    check_block (num_frames, max_buffer_size);
    if (num_frames == 0)
        return;
    auto out = output.leftCols (num_frames);
    // In the depthwise case, each input row is scaled by its own channel's weight.
    if (depthwise)
        out = input.leftCols (num_frames).array().colwise() * depthwise_weight.array();
    else
        product_into (out, weight, input.leftCols (num_frames));
    if (with_bias)
        out.colwise() += bias;
}
} // namespace nam
