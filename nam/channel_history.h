#pragma once

#include <vector>

#include "nam/kernels.h"

namespace nam
{
// Past frames of a few signals stored channel by channel, for convolutions
// that read them back at fixed delays: every row holds the block being
// written and, before it, at least the newest look_back frames. A row is
// max block + 2 x look_back frames long; when a block would run past its end,
// the newest look_back frames move to the front, so every delayed read is one
// run of consecutive frames.
class ChannelHistory
{
public:
    // Sizes for `rows` signals and blocks up to max_block frames, all zeros.
    // Throws std::length_error for rows too long for an int.
    void reset (int rows, int look_back, int max_block);

    // Makes room for a block of up to max_block frames (not advancing); returns
    // where row 0's first frame of the block goes, the rows stride() apart.
    float* prepare (int num_frames) noexcept;
    void advance (int num_frames) noexcept { write_position += num_frames; }

    // Row r from `delay` frames before the block last prepared.
    const float* delayed (int row, int delay) const noexcept
    {
        return values.data() + static_cast<long> (row) * row_stride + write_position - delay;
    }
    long stride() const noexcept { return row_stride; }
    int get_rows() const noexcept { return rows; }

    // For the fast warm-up: the newest frame of every row, and later every
    // frame of the history set to it.
    void copy_newest (std::vector<float>& frame) const;
    void restore (const std::vector<float>& frame) noexcept;

private:
    kernels::AlignedFloats values;
    long row_stride = 0;
    int rows = 0;
    int look_back = 0;
    int capacity = 0;
    int write_position = 0;
};
} // namespace nam
