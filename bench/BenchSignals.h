#pragma once

// The loop that times a mono model block by block; weights come from the
// tests' seeded random_values, so a benchmark can run the same model as a test.

#include "RealTimeFactor.h"
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "nam/dsp.h"
#include "support/RandomValues.h"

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
