#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace nam
{
// Throws load_stopped when the calling thread's stop request is raised (nam/dsp.h).
void throw_if_stop_requested();

// The read position in a model's flat weight list. Every layer takes its
// weights through it, front to back; reading past the end throws instead of
// reading memory that is not there. A build that reads a large model looks at
// its thread's stop request every 64 Ki weights.
class WeightCursor
{
public:
    explicit WeightCursor (const std::vector<float>& weights) : data (weights.data()), count (weights.size()) {}
    WeightCursor (const float* first, std::size_t size) : data (first), count (size) {}

    float next()
    {
        require (1);
        if ((position & stop_check_mask) == stop_check_mask)
            throw_if_stop_requested();
        return data[position++];
    }

    // Copies the next n weights to destination.
    void read (float* destination, std::size_t n)
    {
        require (n);
        if (((position + n) | stop_check_mask) != (position | stop_check_mask))
            throw_if_stop_requested();
        for (std::size_t i = 0; i < n; ++i)
            destination[i] = data[position + i];
        position += n;
    }

    std::size_t consumed() const noexcept { return position; }
    std::size_t remaining() const noexcept { return count - position; }
    bool atEnd() const noexcept { return position == count; }

private:
    void require (std::size_t n) const
    {
        if (n > count - position)
            throw std::runtime_error ("Model weights ended early: needed " + std::to_string (position + n)
                                      + " weights but the file holds " + std::to_string (count) + ".");
    }

    static constexpr std::size_t stop_check_mask = (std::size_t { 1 } << 16) - 1;

    const float* data;
    std::size_t count;
    std::size_t position = 0;
};
} // namespace nam
