#pragma once

#include <cstddef>
#include <vector>

#include "nam/kernels.h"

namespace nam::wavenet
{
// out = bias + W x input (+ addend), frame by frame, optionally passed through
// an element-wise activation and added into a running sum as it is stored.
// Input row d of frame j is read at base + j x stride + offset(d): the
// offsets let one product read a convolution's delayed taps and the condition
// straight from where they lie, with no gathering or packing. W is stored so
// that each input row's weights for all outputs lie side by side, padded to
// whole vector registers.
class PackedProduct
{
public:
    // rows outputs over `depth` input rows (the segments' rows together); all weights 0.
    void set_shape (int rows, int depth);

    // Weight from input row d (counting through the segments) to output r.
    void set_weight (int r, int d, float value) noexcept;
    void set_bias (int r, float value) noexcept;
    // Where input row d lies relative to its frame's column start (in floats).
    void set_input_offset (int d, long offset) noexcept { offsets[static_cast<std::size_t> (d)] = offset; }

    // The activation applied to each result before it is stored (identity by
    // default). For the leaky kinds, slope r is output row r's.
    void set_activation (kernels::ActivationKind kind, const std::vector<float>& slopes_by_row = {});

    int get_rows() const noexcept { return rows; }
    int get_depth() const noexcept { return depth; }

    // Writes the first num_frames columns of `out` (rows x num_frames, column
    // stride out_stride); with an addend (same shape) its values are added
    // before the activation; with a sum (same shape) each stored column is also
    // added into it. Frame j's input column starts at base + j x stride.
    // Allocates nothing.
    void run (const float* base, long stride, int num_frames, float* out, long out_stride, const float* addend = nullptr,
              long addend_stride = 0, float* sum = nullptr, long sum_stride = 0) const;

    // The same over signals stored channel by channel: input row d's frames
    // are inputs[d][0 .. num_frames); output row r starts at out + r x
    // out_stride, and likewise the addend's and the sum's rows. The input
    // offsets are not used. Allocates nothing.
    void run_channels (const float* const* inputs, int num_frames, float* out, long out_stride,
                       const float* addend = nullptr, long addend_stride = 0, float* sum = nullptr,
                       long sum_stride = 0) const;

private:
    kernels::ProductView view() const noexcept;

    int rows = 0;
    int depth = 0;
    std::size_t padded_rows = 0;
    kernels::AlignedFloats weights; // depth x padded_rows, one input row after another
    kernels::AlignedFloats bias;    // padded_rows
    std::vector<long> offsets;  // depth
    kernels::ActivationKind activation = kernels::ActivationKind::identity;
    kernels::AlignedFloats row_slopes; // padded_rows, for the leaky kinds
    // Up to eight rows, each input row's weights (and the bias and slopes) twice
    // over: 16 values, for kernels that hold two frames in one register.
    kernels::AlignedFloats paired_weights, paired_bias, paired_slopes;
};
} // namespace nam::wavenet
