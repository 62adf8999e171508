// The fast A2 WaveNet against the general WaveNet running the same file (same
// config, same weights), 3 and 8 channels, at 32, 64 and 512-frame blocks.
//
// Counter: rtf is processing time over audio time at 48 kHz (below 1 keeps up
// with real time); the fast model's rtf divided into the general one's is its
// speed-up.

#include "BenchSignals.h"
#include <benchmark/benchmark.h>

#include <vector>

#include "nam/a2_fast.h"
#include "nam/wavenet_config.h"
#include "support/A2FastFile.h"

namespace
{
namespace a2 = nam::wavenet::a2_fast;

constexpr double sample_rate = 48000.0;

using sumira_test::a2_config;
using sumira_test::a2_weight_count;

std::vector<float> weights_for (int channels)
{
    return sumira_test::random_values (a2_weight_count (channels), 7, -0.25f, 0.25f);
}

// Each run starts from a freshly reset model.
void run (benchmark::State& state, nam::DSP& model, int block)
{
    model.Reset (sample_rate, block);
    run_mono_blocks (state, model, block, 3, sample_rate);
}

// Arguments: channels, block size.
void a2_fast_wavenet (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0)), block = static_cast<int> (state.range (1));
    auto model = a2::create_a2_fast_config (a2_config (channels), sample_rate)->create (weights_for (channels), sample_rate);
    run (state, *model, block);
}

void general_wavenet_a2_file (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0)), block = static_cast<int> (state.range (1));
    auto config = nam::wavenet::read_wavenet_config (a2_config (channels), sample_rate);
    auto model = config.create (weights_for (channels), sample_rate);
    run (state, *model, block);
}

void shapes (benchmark::internal::Benchmark* benchmark)
{
    for (const int channels : { 3, 8 })
        for (const int block : { 32, 64, 512 })
            benchmark->Args ({ channels, block });
}
} // namespace

BENCHMARK (a2_fast_wavenet)->Apply (shapes);
BENCHMARK (general_wavenet_a2_file)->Apply (shapes);
