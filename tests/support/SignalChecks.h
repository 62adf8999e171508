#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace testsupport
{
// The largest difference between neighbouring samples of y[from, to): a
// click shows as a step far above the signal's own.
inline double largestStep (const std::vector<float>& y, std::size_t from, std::size_t to)
{
    double largest = 0.0;
    for (std::size_t i = std::max<std::size_t> (from, 1); i < std::min (to, y.size()); ++i)
        largest = std::max (largest, std::abs ((double) y[i] - (double) y[i - 1]));
    return largest;
}

// y carries a steady tone from its start: the largest distance in dB between
// its level in any window of two periods starting `from` seconds in or later
// (up to 0.2 s), and its steady level (40 windows from 0.5 s on).
inline double largestLevelDeparture (const std::vector<float>& y, double rate, double toneHz, double from)
{
    const int window = (int) std::lround (2.0 * rate / toneHz);
    const auto levelDb = [&] (int start, int length) {
        double sum = 0.0;
        for (int i = start; i < start + length; ++i)
            sum += (double) y[(size_t) i] * y[(size_t) i];
        return 10.0 * std::log10 (sum / length);
    };
    const double steady = levelDb ((int) (0.5 * rate), 40 * window);
    double largest = 0.0;
    for (int start = (int) (from * rate); start < (int) (0.2 * rate); start += window / 4)
        largest = std::max (largest, std::abs (levelDb (start, window) - steady));
    return largest;
}
} // namespace testsupport
