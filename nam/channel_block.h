#pragma once

#include <vector>

#include <Eigen/Dense>

#include "nam/kernels.h"

namespace nam
{
// A block of a few signals stored channel by channel, as the kernels' channel
// products read and write them: each row's frames side by side, every row
// starting on a cache line, with a pointer to each row's first frame.
class ChannelBlock
{
public:
    // `rows` signals of up to max_block frames, all zeros.
    void reset (int rows, int max_block);

    float* data() noexcept { return values.data(); }
    const float* data() const noexcept { return values.data(); }
    long stride() const noexcept { return row_stride; }
    const float* const* rows() const noexcept { return row_pointers.data(); }

private:
    kernels::AlignedFloats values;
    long row_stride = 0;
    std::vector<const float*> row_pointers;
};

// Between the two layouts of a block: the first num_frames columns of a
// matrix with one column per frame, and the same values as rows of frames
// `stride` floats apart (as many rows as the matrix has).
void columns_to_rows (const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& columns, int num_frames,
                      float* rows, long stride) noexcept;
void rows_to_columns (const float* rows, long stride, int num_frames,
                      Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>> columns) noexcept;
} // namespace nam
