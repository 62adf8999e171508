#pragma once

// Reproducible weights and inputs for the model benchmarks, and the loop that
// times a mono model block by block.

#include "RealTimeFactor.h"
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "nam/dsp.h"

// `count` values drawn evenly from [low, high) by a generator seeded with `seed`.
inline std::vector<float> uniform_values (std::size_t count, unsigned seed, float low, float high)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> spread (low, high);
    std::vector<float> values (count);
    for (auto& v : values)
        v = spread (random);
    return values;
}

// Times one block of noise in [-0.5, 0.5) through a prepared mono model, over
// and over, and reports the real-time factor.
inline void run_mono_blocks (benchmark::State& state, nam::DSP& model, int block, unsigned input_seed, double sample_rate)
{
    std::vector<double> input (static_cast<std::size_t> (block)), output (input.size());
    std::mt19937 random (input_seed);
    std::uniform_real_distribution<double> spread (-0.5, 0.5);
    for (auto& v : input)
        v = spread (random);
    double* inputs[] = { input.data() };
    double* outputs[] = { output.data() };
    for (auto _ : state)
    {
        model.process_block (inputs, outputs, block);
        benchmark::DoNotOptimize (output.data());
    }
    reportRealTimeFactor (state, block, sample_rate);
}
