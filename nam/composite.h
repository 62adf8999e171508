#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "nam/dsp.h"

namespace nam
{
// Shared rules for models that own complete models (sequential chains,
// containers, slimmable networks).

// Runs one block through a child without ever handing it more frames than it
// was sized for: a longer block is split into pieces of the child's size.
inline void run_child_block (DSP& child, double** input, double** output, int num_frames)
{
    if (num_frames <= child.get_max_buffer_size())
        child.process_block (input, output, num_frames);
    else
        child.process_in_pieces (input, output, num_frames);
}

// Warm-up lengths add up in 64 bits and stop at the largest count a model can
// report, so a sum of long warm-ups never wraps to a short or negative one.
class WarmUpCount
{
public:
    void add (int count) noexcept
    {
        if (count > 0)
            total = std::min (total + count, cap);
    }

    int value() const noexcept { return static_cast<int> (total); }

    static constexpr std::int64_t cap = std::numeric_limits<int>::max();

private:
    std::int64_t total = 0;
};

// A sample rate as the error messages print it (default stream format: 48000, 44100, -1).
inline std::string rate_text (double rate)
{
    std::ostringstream stream;
    stream << rate;
    return stream.str();
}
} // namespace nam
