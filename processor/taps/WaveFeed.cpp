#include "processor/taps/WaveFeed.h"

#include <algorithm>
#include <cmath>

namespace kelto
{
void WaveFeed::prepare (double sampleRate) noexcept
{
    // Round to nearest with ties to even (the default rounding mode).
    samplesPerFrame = std::max (1, (int) std::nearbyint (sampleRate / 120.0));
    sampleCount = 0;
    runningMax = runningMin = 0.0f;
}
} // namespace kelto
