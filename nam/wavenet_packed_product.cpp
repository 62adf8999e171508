/*
 * Holds one dense product's weights, bias and per-row activation slopes in buffers padded to
 * 16-float packets, and passes them to the active kernel set. set_shape must run first: it sizes
 * and zeroes every buffer. It also decides whether a paired copy exists, which it does only for 8
 * rows or fewer. The setters write the padded layout and, when the paired copy exists, write each
 * value into both of its halves. run and run_channels pack the output, addend, sum and activation
 * into a target and hand the kernel view().
 */
#include "nam/wavenet_packed_product.h"

namespace nam::wavenet
{
namespace
{
// The widest register any kernel reads a packet of rows with.
constexpr int lanes = 16;
// Products up to this many rows also keep the paired copy.
constexpr int pair_rows = 8;
} // namespace

void PackedProduct::set_shape (int rows_, int depth_)
{
    rows = rows_;
    depth = depth_;
    // Rounds rows up to a whole packet. For example, 5 rows give (5 + 15) / 16 * 16 = 16, and 17
    // rows give 32. The padding rows keep weight, bias and slope 0.
    padded_rows = static_cast<std::size_t> ((rows + lanes - 1) / lanes * lanes);
    weights.assign (static_cast<std::size_t> (depth) * padded_rows, 0.0f);
    bias.assign (padded_rows, 0.0f);
    offsets.assign (static_cast<std::size_t> (depth), 0);
    row_slopes.assign (padded_rows, 0.0f);
    const bool paired = rows <= pair_rows;
    // In the paired copy each input row takes 16 floats: output r sits at d x 16 + r and again at
    // d x 16 + 8 + r. With fewer than 8 rows, the gaps stay 0.
    paired_weights.assign (paired ? static_cast<std::size_t> (depth) * 2 * pair_rows : 0, 0.0f);
    paired_bias.assign (paired ? 2 * pair_rows : 0, 0.0f);
    paired_slopes.assign (paired ? 2 * pair_rows : 0, 0.0f);
}

void PackedProduct::set_weight (int r, int d, float value) noexcept
{
    // Input row d starts a new padded_rows block, so r must be below rows and d below depth.
    weights[static_cast<std::size_t> (d) * padded_rows + static_cast<std::size_t> (r)] = value;
    if (! paired_weights.empty())
        for (const int half : { 0, pair_rows })
            paired_weights[static_cast<std::size_t> (d * 2 * pair_rows + half + r)] = value;
}

void PackedProduct::set_bias (int r, float value) noexcept
{
    bias[static_cast<std::size_t> (r)] = value;
    if (! paired_bias.empty())
        for (const int half : { 0, pair_rows })
            paired_bias[static_cast<std::size_t> (half + r)] = value;
}

void PackedProduct::set_activation (kernels::ActivationKind kind, const std::vector<float>& slopes_by_row)
{
    activation = kind;
    // Copies only as many slopes as both vectors hold. The empty default keeps the slopes already
    // stored, which are 0 after set_shape.
    for (std::size_t r = 0; r < slopes_by_row.size() && r < row_slopes.size(); ++r)
    {
        row_slopes[r] = slopes_by_row[r];
        if (! paired_slopes.empty())
            paired_slopes[r] = paired_slopes[r + pair_rows] = slopes_by_row[r];
    }
}

kernels::ProductView PackedProduct::view() const noexcept
{
    // The paired pointers are null exactly when set_shape chose no paired copy, that is, when
    // there are more than 8 rows.
    const bool paired = ! paired_weights.empty();
    return { weights.data(),
             bias.data(),
             offsets.data(),
             rows,
             depth,
             static_cast<long> (padded_rows),
             paired ? paired_weights.data() : nullptr,
             paired ? paired_bias.data() : nullptr,
             paired ? paired_slopes.data() : nullptr };
}

void PackedProduct::run (const float* base, long stride, int n, float* out, long out_stride, const float* addend,
                         long addend_stride, float* sum, long sum_stride) const
{
    // The padded slopes travel in the target, while the paired slopes reach the kernel through
    // view().
    const kernels::ProductTarget target { out, out_stride, addend, addend_stride, sum, sum_stride, { activation, row_slopes.data() } };
    kernels::active().product (view(), base, stride, n, target);
}

void PackedProduct::run_channels (const float* const* inputs, int n, float* out, long out_stride, const float* addend,
                                  long addend_stride, float* sum, long sum_stride) const
{
    const kernels::ProductTarget target { out, out_stride, addend, addend_stride, sum, sum_stride, { activation, row_slopes.data() } };
    kernels::active().channel_product (view(), inputs, n, target);
}
} // namespace nam::wavenet
