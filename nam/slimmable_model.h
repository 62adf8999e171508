#pragma once

#include <vector>

namespace nam
{
// A model whose size can change while it runs: a size from 0 (smallest) to 1
// (full) picks one of its variants. Implemented next to nam::DSP as a second
// base by models that hold several widths of one network.
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;

    // Call off the audio thread; the new size takes effect at a block boundary.
    // Values outside [0, 1] are clamped, NaN counts as 1 (full size).
    virtual void set_slimmable_size (double size) = 0;

    // The sizes at which the running variant changes, ascending.
    virtual std::vector<double> size_boundaries() = 0;
};

// The size an out-of-range request means: clamped to [0, 1], NaN as full size.
inline double clamp_slimmable_size (double size) noexcept
{
    if (! (size == size))
        return 1.0;
    return size < 0.0 ? 0.0 : (size > 1.0 ? 1.0 : size);
}
} // namespace nam
