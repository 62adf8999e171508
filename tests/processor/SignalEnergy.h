#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace testsupport
{
// The energy (sum of squares, in double) of y[from, to), clipped to the signal's end.
inline double energy (const std::vector<float>& y, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (std::size_t i = from; i < std::min (to, y.size()); ++i)
        e += (double) y[i] * y[i];
    return e;
}
} // namespace testsupport
