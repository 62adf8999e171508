/*
 * Checks UniformConvolver, built from a tap array and a partition size, against a convolution
 * summed directly in double: the output must match sample by sample with no latency, for any mix
 * of call sizes, in place or into a separate buffer, and again after reset. run cuts the input
 * into calls whose sizes cycle through a list, shortening the last to what remains, and
 * relativeError scales the worst sample error by the reference's peak.
 */
#include "processor/cabinet/UniformConvolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// Gaussian noise under an exp(-i / decay) envelope; a decay of 1e9 leaves plain noise, which the
// tests use as input.
std::vector<float> decayingNoise (int length, unsigned seed, float decaySamples)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> noise;
    std::vector<float> values ((size_t) length);
    for (int i = 0; i < length; ++i)
        values[(size_t) i] = noise (random) * std::exp (-(float) i / decaySamples);
    return values;
}

// The convolution summed directly, in double.
std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += (double) h[k] * x[n - k];
    return y;
}

// Runs x through the convolver in calls whose sizes cycle through `calls`.
std::vector<float> run (UniformConvolver& convolver, const std::vector<float>& x, const std::vector<int>& calls,
                        bool inPlace)
{
    std::vector<float> y (x.size());
    size_t position = 0;
    for (size_t c = 0; position < x.size(); ++c)
    {
        // With calls {1, 63, 64, 200, 17, 5, 130} the sizes run 1, 63, 64, 200 and so on, wrapping
        // back to 1 after 130.
        const int n = std::min (calls[c % calls.size()], (int) (x.size() - position));
        if (inPlace)
        {
            // In place: the input is copied into y first, so the convolver reads and writes the
            // same pointer.
            std::copy (x.begin() + (long) position, x.begin() + (long) position + n, y.begin() + (long) position);
            convolver.process (y.data() + position, y.data() + position, n);
        }
        else
        {
            convolver.process (x.data() + position, y.data() + position, n);
        }
        position += (size_t) n;
    }
    return y;
}

// Largest error relative to the output's peak.
double relativeError (const std::vector<float>& actual, const std::vector<double>& expected)
{
    double peak = 0.0, error = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max (peak, std::abs (expected[i]));
        error = std::max (error, std::abs ((double) actual[i] - expected[i]));
    }
    return error / peak;
}
} // namespace

// Every output sample is the full convolution up to that sample's input, at
// every partition boundary, whatever the sizes of the calls: no latency, no
// lost or doubled partition.
TEST (UniformConvolver, MatchesDirectConvolutionWithNoLatency)
{
    struct Case
    {
        const char* name;
        int taps, partition;
        std::vector<int> calls;
        bool inPlace;
    };
    const Case cases[] = {
        { "cabinet length, whole partitions", 2048, 128, { 128 }, true },
        { "cabinet length, half partitions", 2048, 256, { 128 }, false },
        { "ragged calls, some longer than a partition", 2048, 64, { 1, 63, 64, 200, 17, 5, 130 }, true },
        { "single samples", 300, 32, { 1 }, false },
        { "a response shorter than one partition", 40, 64, { 64, 31 }, true },
        { "one tap", 1, 16, { 16 }, false },
        { "a length that ends inside its last partition", 1000, 128, { 96, 128, 160 }, true },
        { "a long response", 24000, 512, { 512, 300 }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto h = decayingNoise (c.taps, 1u, (float) c.taps / 5.0f);
        // Length 2 * taps + 3 * partition + 77 runs past the whole response, and in every case
        // here it is not a multiple of the partition.
        const auto x = decayingNoise (c.taps * 2 + 3 * c.partition + 77, 2u, 1.0e9f);
        UniformConvolver convolver (h.data(), (int) h.size(), c.partition);

        const auto expected = directConvolution (x, h);
        EXPECT_LT (relativeError (run (convolver, x, c.calls, c.inPlace), expected), 2.0e-6);

        // After a reset it has forgotten every earlier sample.
        convolver.reset();
        // Whole-partition calls into a separate buffer; any state kept from the first run would
        // show up as error.
        EXPECT_LT (relativeError (run (convolver, x, { c.partition }, false), expected), 2.0e-6);
    }
}

TEST (UniformConvolver, ImpulseReproducesEveryTapAtItsDelay)
{
    const auto h = decayingNoise (700, 3u, 150.0f);
    UniformConvolver convolver (h.data(), (int) h.size(), 64);
    // 900 samples, 200 past the 700 taps, so the tail must read back zero; calls of 50 straddle
    // the 64-sample partitions.
    std::vector<float> x (900, 0.0f);
    x[0] = 1.0f;
    const auto y = run (convolver, x, { 50 }, true);
    for (size_t n = 0; n < x.size(); ++n)
        EXPECT_NEAR (y[n], n < h.size() ? h[n] : 0.0f, 2.0e-6f) << n;
}
