/*
 * Sizes a ChannelBlock as zero-filled rows padded to a multiple of 16 floats, with a pointer to
 * each row, and copies frames between a matrix with one column per frame and that row layout
 * through row-major maps whose outer stride is the row stride.
 */
#include "nam/channel_block.h"

namespace nam
{
namespace
{
using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using RowsMap = Eigen::Map<RowMajor, 0, Eigen::OuterStride<>>;
using ConstRowsMap = Eigen::Map<const RowMajor, 0, Eigen::OuterStride<>>;
} // namespace

void ChannelBlock::reset (int rows, int max_block)
{
    // Rounds max_block up to a multiple of 16 floats: 100 gives 112, and 128 stays 128.
    row_stride = (static_cast<long> (max_block) + 15) / 16 * 16;
    values.assign (static_cast<std::size_t> (rows) * static_cast<std::size_t> (row_stride), 0.0f);
    row_pointers.resize (static_cast<std::size_t> (rows));
    for (int r = 0; r < rows; ++r)
        row_pointers[static_cast<std::size_t> (r)] = values.data() + r * row_stride;
}

void columns_to_rows (const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& columns, int n, float* rows,
                      long stride) noexcept
{
    RowsMap (rows, columns.rows(), n, Eigen::OuterStride<> (stride)) = columns.leftCols (n);
}

void rows_to_columns (const float* rows, long stride, int n, Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>> columns) noexcept
{
    columns.leftCols (n) = ConstRowsMap (rows, columns.rows(), n, Eigen::OuterStride<> (stride));
}
} // namespace nam
