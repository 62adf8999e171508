#pragma once

#include <vector>

#include <Eigen/Dense>

#include "nam/weights.h"

namespace nam
{
// A read-only block of a float matrix whose columns are contiguous (a whole
// matrix, a column range, a row range): rows are channels, columns frames.
using ConstMatrixView = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

//==============================================================================
// Past input columns of a dilated convolution, kept in one linear buffer of
// max block + 2 x look_back columns. When a block would run past the end, the
// newest look_back columns move to the front (no modulo indexing, so every tap
// reads one contiguous view).
class InputHistory
{
public:
    void set_look_back (int columns) noexcept { look_back = columns; }
    int get_look_back() const noexcept { return look_back; }

    // Sizes the buffer for `channels` rows and blocks up to max_block, all zeros.
    void reset (int channels, int max_block);

    // Stores the block at write_position (moving the newest look_back columns
    // to the front first when it would not fit). Does not advance.
    void write (const ConstMatrixView& block, int num_frames);

    // n columns ending `delay` frames before the block last written.
    auto read (int num_frames, int delay) const { return buffer.middleCols (write_position - delay, num_frames); }

    void advance (int num_frames) noexcept { write_position += num_frames; }

    // Copies the newest column into `column`.
    void copy_newest (Eigen::VectorXf& column) const;

    // Makes every column of the history equal to `column`.
    void restore (const Eigen::VectorXf& column);

    int get_write_position() const noexcept { return write_position; }
    int get_capacity() const noexcept { return static_cast<int> (buffer.cols()); }
    const Eigen::MatrixXf& get_buffer() const noexcept { return buffer; }

private:
    Eigen::MatrixXf buffer;
    int write_position = 0;
    int look_back = 0;
    int max_block = 0;
};

//==============================================================================
// Causal 1-D convolution over time: K taps spaced `dilation` frames apart, tap
// 0 looking furthest back. Full, grouped (one block-diagonal matrix) or
// depthwise (in == out == groups). Keeps the input history it needs, so blocks
// can follow one another.
class DilatedConv
{
public:
    DilatedConv() = default;

    // Gives the layer its shape with all weights 0. Throws std::invalid_argument
    // for sizes, kernel sizes, dilations or groups below 1, look-backs beyond
    // half the model history bound and grouped layers too large to expand,
    // std::runtime_error when groups do not divide the channel counts.
    void set_size (int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups = 1);

    // Reads the weights in file order: depthwise per channel, per tap; otherwise
    // per group, per output channel, per input channel, per tap; then the bias.
    void set_weights (WeightCursor& weights);

    // Note the order: dilation before bias here, after it in set_size.
    void set_size_and_weights (int in_channels, int out_channels, int kernel_size, int dilation, bool bias, int groups,
                               WeightCursor& weights);

    // Sizes history and output for blocks up to `size` frames and clears them.
    void set_max_buffer_size (int size);

    // Convolves the first num_frames columns of `input` (in_channels rows) into
    // the first num_frames columns of get_output(). Allocates nothing.
    void process (const ConstMatrixView& input, int num_frames);

    const Eigen::MatrixXf& get_output() const noexcept { return output; }
    Eigen::MatrixXf& get_output() noexcept { return output; }

    int get_in_channels() const noexcept;
    int get_out_channels() const noexcept;
    int get_kernel_size() const noexcept { return kernel_size; }
    int get_dilation() const noexcept { return dilation; }
    int get_groups() const noexcept { return groups; }
    int get_max_buffer_size() const noexcept { return max_buffer_size; }
    bool is_depthwise() const noexcept { return depthwise; }
    bool has_bias() const noexcept { return bias.size() > 0; }

    // Tap k's out x in matrix (full and grouped layers) or per-channel vector (depthwise).
    const Eigen::MatrixXf& get_tap_weights (int tap) const { return weights[static_cast<std::size_t> (tap)]; }
    const Eigen::VectorXf& get_depthwise_weights (int tap) const { return depthwise_weights[static_cast<std::size_t> (tap)]; }
    const Eigen::VectorXf& get_bias() const noexcept { return bias; }

    // For the fast warm-up: keep the newest input column, and later refill the
    // whole history with it instead of running silence again.
    void keep_warm_frame();
    void refill_with_warm_frame();
    bool has_warm_frame() const noexcept { return warm_frame_held; }

    const InputHistory& get_history() const noexcept { return history; }

private:
    void rebuild_stacked_weights();

    std::vector<Eigen::MatrixXf> weights;
    std::vector<Eigen::VectorXf> depthwise_weights;
    bool depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int kernel_size = 0;
    int dilation = 1;
    int groups = 1;
    InputHistory history;
    Eigen::VectorXf warm_frame;
    bool warm_frame_held = false;
    Eigen::MatrixXf output;
    int max_buffer_size = 0;

    // The taps side by side (out x K*in): with adjacent taps (dilation 1) a
    // block is one matrix product over the history read in place.
    Eigen::MatrixXf stacked_weights;
};

//==============================================================================
// 1x1 convolution: one matrix across channels per frame. Full, grouped or
// depthwise (in == out == groups), with an optional bias.
class PointwiseConv
{
public:
    PointwiseConv() = default;
    // Throws as DilatedConv::set_size does.
    PointwiseConv (int in_channels, int out_channels, bool bias, int groups = 1);

    void set_size (int in_channels, int out_channels, bool bias, int groups = 1);

    // Depthwise: one value per channel; otherwise per group, per output channel,
    // per input channel; then the bias.
    void set_weights (WeightCursor& weights);

    void set_max_buffer_size (int size);

    // The input may be any block with contiguous columns (a column or row range
    // of a larger matrix), but not this layer's own output. Result in the first
    // num_frames columns of get_output(). Allocates nothing.
    void process (const ConstMatrixView& input, int num_frames);

    const Eigen::MatrixXf& get_output() const noexcept { return output; }
    Eigen::MatrixXf& get_output() noexcept { return output; }

    int get_in_channels() const noexcept { return depthwise ? channels : static_cast<int> (weight.cols()); }
    int get_out_channels() const noexcept { return depthwise ? channels : static_cast<int> (weight.rows()); }
    int get_groups() const noexcept { return groups; }
    int get_max_buffer_size() const noexcept { return max_buffer_size; }
    bool is_depthwise() const noexcept { return depthwise; }
    bool has_bias() const noexcept { return with_bias; }

    const Eigen::MatrixXf& get_weight() const noexcept { return weight; }
    const Eigen::VectorXf& get_depthwise_weight() const noexcept { return depthwise_weight; }
    const Eigen::VectorXf& get_bias() const noexcept { return bias; }

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf depthwise_weight;
    bool depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int groups = 1;
    Eigen::MatrixXf output;
    bool with_bias = false;
    int max_buffer_size = 0;
};
} // namespace nam
