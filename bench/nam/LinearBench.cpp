// Linear model: direct convolution against the partitioned FFT convolver for
// cabinet- to room-length responses.
//
// Counters: rtf is processing time over audio time at 48 kHz (below 1 keeps
// up with real time; 0.01 uses 1 % of one core). mean_us, p999_us and worst_us
// are the average, the 99.9th percentile and the slowest single block;
// p999_over_mean and worst_over_mean show how well the convolver spreads its
// spectral work (a transform landing in one block shows as a spike). The
// percentile is the steadier figure: the worst block also catches the odd
// preemption by the scheduler.

#include "RealTimeFactor.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "nam/linear.h"

namespace
{
constexpr double sample_rate = 48000.0;

std::vector<float> decaying_noise (std::size_t length, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    std::vector<float> values (length);
    for (std::size_t i = 0; i < length; ++i)
        values[i] = distribution (generator) * static_cast<float> (std::exp (-6.0 * static_cast<double> (i) / static_cast<double> (length)));
    return values;
}

void linear_block (benchmark::State& state)
{
    const int taps = static_cast<int> (state.range (0));
    const auto implementation = static_cast<nam::linear::LinearImplementation> (state.range (1));
    const int block = static_cast<int> (state.range (2));

    nam::Linear model (1, 1, taps, false, decaying_noise (static_cast<std::size_t> (taps), 1u), sample_rate, implementation);
    model.Reset (sample_rate, block);

    // A second of noise, played in a loop.
    const auto noise = decaying_noise (48000, 2u);
    std::vector<double> input (noise.begin(), noise.end());
    std::vector<double> output (static_cast<std::size_t> (block));
    double* out = output.data();
    std::size_t position = 0;
    auto next_input = [&]() -> double*
    {
        if (position + static_cast<std::size_t> (block) > input.size())
            position = 0;
        double* in = input.data() + position;
        position += static_cast<std::size_t> (block);
        return in;
    };

    // Past the response's length first, so every stage has reached its steady state.
    for (int done = 0; done < taps + 16384; done += block)
    {
        double* in = next_input();
        model.process_block (&in, &out, block);
    }

    using clock = std::chrono::steady_clock;
    double worst = 0.0, total = 0.0;
    std::int64_t blocks = 0;
    std::vector<double> times;
    times.reserve (1 << 20);
    for (auto _ : state)
    {
        double* in = next_input();
        const auto start = clock::now();
        model.process_block (&in, &out, block);
        const double seconds = std::chrono::duration<double> (clock::now() - start).count();
        benchmark::DoNotOptimize (output.data());
        worst = std::max (worst, seconds);
        total += seconds;
        if (times.size() < times.capacity())
            times.push_back (seconds);
        ++blocks;
    }

    const double mean = total / static_cast<double> (std::max<std::int64_t> (blocks, 1));
    double p999 = 0.0;
    if (! times.empty())
    {
        const auto rank = times.begin() + static_cast<std::ptrdiff_t> (static_cast<double> (times.size() - 1) * 0.999);
        std::nth_element (times.begin(), rank, times.end());
        p999 = *rank;
    }
    reportRealTimeFactor (state, mean, block, sample_rate);
    state.counters["mean_us"] = mean * 1e6;
    state.counters["p999_us"] = p999 * 1e6;
    state.counters["worst_us"] = worst * 1e6;
    state.counters["p999_over_mean"] = p999 / std::max (mean, 1e-12);
    state.counters["worst_over_mean"] = worst / std::max (mean, 1e-12);
    state.SetItemsProcessed (blocks * block);
}

void arguments (benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames ({ "taps", "impl", "block" });
    for (int taps : { 1024, 8192, 48000, 240000 })
        for (int implementation : { 1, 2 })
            for (int block : { 32, 512 })
                benchmark->Args ({ taps, implementation, block });
}
} // namespace

BENCHMARK (linear_block)->Apply (arguments)->Unit (benchmark::kMicrosecond);
