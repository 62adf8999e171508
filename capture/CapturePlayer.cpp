#include "capture/CapturePlayer.h"

#include "capture/ResamplerMath.h"

#include <algorithm>

namespace
{
int nextPowerOfTwo (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

void CapturePlayer::prepare (double newHostRate, int newMaxBlock)
{
    hostRate = newHostRate;
    maxBlock = std::max (1, newMaxBlock);
    latency = resamplerLatency (hostRate, 48000.0);
    dryRing.assign ((size_t) nextPowerOfTwo (maxBlock + 1024), 0.0f);
    dryMask = (int) dryRing.size() - 1;
    total = 0;
    hasCapture = false;
}

void CapturePlayer::process (float* buf, int n, float, std::optional<float>) noexcept
{
    if (n <= 0 || dryRing.empty())
        return;

    const int delay = latency.load();
    for (int i = 0; i < n; ++i)
    {
        const auto write = total + i;
        dryRing[(size_t) (write & dryMask)] = buf[i];
        buf[i] = dryRing[(size_t) ((write - delay) & dryMask)];
    }
    total += n;
}
