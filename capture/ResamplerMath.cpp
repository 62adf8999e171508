/*
 * Builds the Kaiser-windowed sinc table the resampler reads, with a series-summed Bessel function
 * for the window.
 */
#include "capture/ResamplerMath.h"

namespace
{
constexpr int pointsPerCrossing = 1024;
constexpr int zeroCrossings = 20;
constexpr int tableSize = pointsPerCrossing * zeroCrossings + 2;
constexpr double kaiserBeta = 9.0;
// Dividing by this value sets the window to 1 at x = 0.
constexpr double besselI0OfBeta = 1093.5883545113745;
constexpr double pi = 3.14159265358979323846;
} // namespace

double besselI0 (double z)
{
    double term = 1.0, sum = 1.0;
    // Each term is the previous one times (z / 2k) squared, which is the power series of I0.
    for (int k = 1; k < 40; ++k)
    {
        const double factor = z / (2.0 * k);
        term *= factor * factor;
        sum += term;
    }
    return sum;
}

const std::vector<double>& sincTable()
{
    // The static is initialised once, on the first call, and that initialisation is thread-safe
    // under C++ rules.
    static const std::vector<double> table = [] {
        std::vector<double> entries ((std::size_t) tableSize, 0.0);
        for (int i = 0; i < tableSize; ++i)
        {
            const double x = (double) i / pointsPerCrossing;
            const double r = x / zeroCrossings;
            // Entries at 20 crossings and beyond stay zero, so interpolation at the kernel's edge
            // runs into zeros.
            if (r >= 1.0)
                continue;
            const double sinc = i == 0 ? 1.0 : std::sin (pi * x) / (pi * x);
            entries[(std::size_t) i] = sinc * besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / besselI0OfBeta;
        }
        return entries;
    }();
    return table;
}
