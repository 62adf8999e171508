// Real-time factor and arithmetic efficiency of typical WaveNets at the block
// sizes hosts use, on each instruction-set path. Efficiency is the
// multiply-adds per second the model achieves divided by this core's 256-bit
// fused-multiply-add peak, measured right after it in the same run (both in
// the thread's processor time).

#include "InstructionSets.h"
#include "RealTimeFactor.h"
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#if defined(__FMA__) && defined(__AVX__)
#include <immintrin.h>
#endif

#include "nam/wavenet_config.h"

namespace
{
using nlohmann::json;

constexpr double sample_rate = 48000.0;

//==============================================================================
// Single-precision FMAs per second on one core: twelve independent chains,
// enough to cover the instruction's latency on both FMA ports, each in a
// register of its own for the whole loop (an array would be kept in memory and
// time the stores instead).
#define SUMIRA_FMA_CHAINS(V, SET1, FMADD, LANES, CONSTRAINT)                                                       \
    V c0 = SET1 (0.0f), c1 = SET1 (0.1f), c2 = SET1 (0.2f), c3 = SET1 (0.3f), c4 = SET1 (0.4f), c5 = SET1 (0.5f);     \
    V c6 = SET1 (0.6f), c7 = SET1 (0.7f), c8 = SET1 (0.8f), c9 = SET1 (0.9f), c10 = SET1 (1.0f), c11 = SET1 (1.1f);  \
    const V a = SET1 (0.99999f), b = SET1 (1e-6f);                                                                  \
    constexpr long rounds = 10'000'000;                                                                             \
    const double start = thread_seconds();                                                                          \
    for (long r = 0; r < rounds; ++r)                                                                               \
    {                                                                                                               \
        c0 = FMADD (c0, a, b), c1 = FMADD (c1, a, b), c2 = FMADD (c2, a, b), c3 = FMADD (c3, a, b);                 \
        c4 = FMADD (c4, a, b), c5 = FMADD (c5, a, b), c6 = FMADD (c6, a, b), c7 = FMADD (c7, a, b);                 \
        c8 = FMADD (c8, a, b), c9 = FMADD (c9, a, b), c10 = FMADD (c10, a, b), c11 = FMADD (c11, a, b);             \
        /* Keeps the compiler from folding the loop. */                                                             \
        asm volatile ("" : CONSTRAINT (c0), CONSTRAINT (c1), CONSTRAINT (c2), CONSTRAINT (c3), CONSTRAINT (c4),     \
                      CONSTRAINT (c5), CONSTRAINT (c6), CONSTRAINT (c7), CONSTRAINT (c8), CONSTRAINT (c9),          \
                      CONSTRAINT (c10), CONSTRAINT (c11));                                                          \
    }                                                                                                               \
    const double seconds = thread_seconds() - start;                                                                \
    return static_cast<double> (rounds) * 12.0 * LANES / seconds;

// With 256-bit registers: the peak the efficiency is measured against.
double measure_fma_peak()
{
#if defined(__FMA__) && defined(__AVX__)
    SUMIRA_FMA_CHAINS (__m256, _mm256_set1_ps, _mm256_fmadd_ps, 8.0, "+x")
#else
    return 0.0;
#endif
}

#if defined(__x86_64__)
// With 512-bit registers, where the processor has them (this function alone
// is compiled for AVX-512).
__attribute__ ((target ("avx512f"))) double measure_fma_peak_512()
{
    SUMIRA_FMA_CHAINS (__m512, _mm512_set1_ps, _mm512_fmadd_ps, 16.0, "+v")
}
#endif
#undef SUMIRA_FMA_CHAINS

void BM_FmaPeak (benchmark::State& state)
{
    double peak = 0.0, peak_512 = 0.0;
    for (auto _ : state)
    {
        peak = measure_fma_peak();
#if defined(__x86_64__)
        if (nam::kernels::supported (nam::kernels::InstructionSet::avx512))
            peak_512 = measure_fma_peak_512();
#endif
    }
    state.counters["GFMA_per_s"] = peak * 1e-9;
    state.counters["GFMA_per_s_512"] = peak_512 * 1e-9;
}
BENCHMARK (BM_FmaPeak)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
json layer_array (int input_size, int channels, int head_size, bool head_bias, bool gated)
{
    std::vector<int> dilations;
    for (int d = 1; d <= 512; d *= 2)
        dilations.push_back (d);
    return json { { "input_size", input_size }, { "condition_size", 1 }, { "channels", channels },
                  { "head_size", head_size }, { "head_bias", head_bias }, { "kernel_size", 3 },
                  { "dilations", dilations }, { "activation", "Tanh" }, { "gated", gated } };
}

json typical_config (int channels, bool first_gated, bool second_gated)
{
    const int second = channels / 2;
    return json { { "layers", { layer_array (1, channels, second, false, first_gated), layer_array (channels, second, 1, true, second_gated) } },
                  { "head_scale", 0.02 } };
}

// Weight-matrix entries (each one multiply-add per frame) and the total
// number of weights including biases and the head scale, for these configs
// (no FiLM, no head1x1, plain layer1x1).
struct Counts
{
    long macs = 0;
    long weights = 0;
};

Counts count_weights (const json& config)
{
    Counts counts;
    auto matrix = [&] (long rows, long cols, long taps, bool bias)
    {
        counts.macs += rows * cols * taps;
        counts.weights += rows * cols * taps + (bias ? rows : 0);
    };
    for (const auto& a : config["layers"])
    {
        const long c = a["channels"], in = a["input_size"], cond = a["condition_size"], head = a["head_size"];
        const long width = a["gated"].get<bool>() ? 2 * c : c;
        matrix (c, in, 1, false);
        for (std::size_t i = 0; i < a["dilations"].size(); ++i)
        {
            matrix (width, c, a["kernel_size"], true);
            matrix (width, cond, 1, false);
            matrix (c, c, 1, true);
        }
        matrix (head, c, 1, a["head_bias"].get<bool>());
    }
    counts.weights += 1;
    return counts;
}

void run_wavenet (benchmark::State& state, int channels, bool first_gated, bool second_gated)
{
    const int block = static_cast<int> (state.range (0));
    if (! select_instruction_set (state, state.range (1)))
        return;
    const auto config = typical_config (channels, first_gated, second_gated);
    const auto counts = count_weights (config);

    std::mt19937 random (7);
    std::normal_distribution<float> normal (0.0f, 0.2f);
    std::vector<float> weights (static_cast<std::size_t> (counts.weights));
    for (auto& w : weights)
        w = normal (random);

    auto model = nam::wavenet::parse_wavenet_config (config, sample_rate)->create (weights, sample_rate);
    model->Reset (sample_rate, block);

    std::vector<double> input (static_cast<std::size_t> (block)), output (static_cast<std::size_t> (block));
    for (int j = 0; j < block; ++j)
        input[static_cast<std::size_t> (j)] = 0.3 * std::sin (0.01 * j);
    double* in = input.data();
    double* out = output.data();

    const double start = thread_seconds();
    for (auto _ : state)
    {
        model->process_block (&in, &out, block);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }
    const double seconds = thread_seconds() - start;
    // Measured right after the model ran, so both see the same machine load.
    const double peak = measure_fma_peak();

    const double frames_per_second = static_cast<double> (state.iterations()) * block / seconds;
    reportRealTimeFactor (state, seconds, static_cast<double> (state.iterations()) * block, sample_rate);
    state.counters["efficiency"] = peak > 0.0 ? frames_per_second * static_cast<double> (counts.macs) / peak : 0.0;
    state.counters["peak_GFMA"] = peak * 1e-9;
    state.counters["MAC_per_frame"] = static_cast<double> (counts.macs);
}

void BM_WaveNet_16_8 (benchmark::State& state) { run_wavenet (state, 16, false, false); }
void BM_WaveNet_12_6 (benchmark::State& state) { run_wavenet (state, 12, false, false); }
void BM_WaveNet_8_4 (benchmark::State& state) { run_wavenet (state, 8, false, false); }
void BM_WaveNet_16_8_Gated (benchmark::State& state) { run_wavenet (state, 16, true, true); }
// Arrays of two kinds: the plain one chains, the gated one does not.
void BM_WaveNet_16_8_GatedThenPlain (benchmark::State& state) { run_wavenet (state, 16, true, false); }

// Arguments: block size, instruction set (0 x86-64-v3, 1 AVX-512).
BENCHMARK (BM_WaveNet_16_8)->ArgsProduct ({ { 32, 64, 128, 512 }, { 0, 1 } });
BENCHMARK (BM_WaveNet_12_6)->ArgsProduct ({ { 32, 64, 128, 512 }, { 0, 1 } });
BENCHMARK (BM_WaveNet_8_4)->ArgsProduct ({ { 32, 64, 128, 512 }, { 0, 1 } });
BENCHMARK (BM_WaveNet_16_8_Gated)->ArgsProduct ({ { 32, 64, 128, 512 }, { 0, 1 } });
BENCHMARK (BM_WaveNet_16_8_GatedThenPlain)->ArgsProduct ({ { 32, 64, 128, 512 }, { 0, 1 } });
} // namespace
