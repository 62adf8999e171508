/*
 * Sizes ChannelHistory rows to max block plus twice look_back frames, padded to 16 floats, and
 * keeps them usable as delay lines. prepare moves each row's newest look_back frames to the front
 * when the next block would overrun, and the caller calls advance after writing. copy_newest and
 * restore save the newest frame and refill whole rows with it.
 */
#include "nam/channel_history.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam
{
void ChannelHistory::reset (int new_rows, int new_look_back, int max_block)
{
    const std::int64_t frames = static_cast<std::int64_t> (max_block) + 2 * static_cast<std::int64_t> (new_look_back);
    // The int64 sum cannot wrap, and the 16 spare frames keep the padded stride within int.
    if (frames > std::numeric_limits<int>::max() - 16)
        throw std::length_error ("Convolution history of " + std::to_string (frames) + " frames is too large.");
    // Each row starts on a cache line.
    const std::int64_t stride = (frames + 15) / 16 * 16;
    values.assign (static_cast<std::size_t> (stride * std::max (new_rows, 0)), 0.0f);
    row_stride = static_cast<long> (stride);
    rows = new_rows;
    look_back = new_look_back;
    capacity = static_cast<int> (frames);
    // Writing starts after look_back zero frames, the silence that delayed reads see first.
    write_position = look_back;
}

float* ChannelHistory::prepare (int num_frames) noexcept
{
    if (write_position + num_frames > capacity)
    {
        // Only the newest look_back frames are read again; they lie after the
        // front, since a block is never longer than the room left for it.
        if (look_back > 0)
            for (int r = 0; r < rows; ++r)
            {
                float* row = values.data() + static_cast<long> (r) * row_stride;
                // For example, with look_back 4 and capacity 16, an 8-frame block due at position
                // 12 copies frames 8 to 11 to 0 to 3 and writes from 4.
                std::copy (row + write_position - look_back, row + write_position, row);
            }
        write_position = look_back;
    }
    return values.data() + write_position;
}

void ChannelHistory::copy_newest (std::vector<float>& frame) const
{
    frame.assign (static_cast<std::size_t> (rows), 0.0f);
    if (write_position > 0)
        for (int r = 0; r < rows; ++r)
            frame[static_cast<std::size_t> (r)] = values[static_cast<std::size_t> (r * row_stride + write_position - 1)];
}

void ChannelHistory::restore (const std::vector<float>& frame) noexcept
{
    for (int r = 0; r < rows && r < static_cast<int> (frame.size()); ++r)
        std::fill_n (values.data() + static_cast<long> (r) * row_stride, capacity, frame[static_cast<std::size_t> (r)]);
    write_position = look_back;
}
} // namespace nam
