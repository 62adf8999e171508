// Real-time factor and arithmetic efficiency of typical WaveNets at the block
// sizes hosts use. Efficiency is the multiply-adds per second the model
// achieves divided by this core's fused-multiply-add peak, measured below with
// the same compile flags in the same run.

#include "RealTimeFactor.h"
#include <benchmark/benchmark.h>

#include <chrono>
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
// Single-precision FMAs per second on one core: independent chains, enough of
// them to cover the instruction's latency on both FMA ports.
double measure_fma_peak()
{
#if defined(__FMA__) && defined(__AVX__)
    constexpr int chains = 12;
    constexpr long rounds = 20'000'000;
    __m256 acc[chains];
    for (int k = 0; k < chains; ++k)
        acc[k] = _mm256_set1_ps (static_cast<float> (k) * 1e-3f);
    const __m256 a = _mm256_set1_ps (0.99999f);
    const __m256 b = _mm256_set1_ps (1e-6f);
    const auto start = std::chrono::steady_clock::now();
    for (long r = 0; r < rounds; ++r)
    {
        for (int k = 0; k < chains; ++k)
            acc[k] = _mm256_fmadd_ps (acc[k], a, b);
        // Keeps the compiler from folding the loop.
        asm volatile ("" : "+x"(acc[0]), "+x"(acc[1]), "+x"(acc[2]), "+x"(acc[3]), "+x"(acc[4]), "+x"(acc[5]),
                      "+x"(acc[6]), "+x"(acc[7]), "+x"(acc[8]), "+x"(acc[9]), "+x"(acc[10]), "+x"(acc[11]));
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    float sink = 0.0f;
    for (int k = 0; k < chains; ++k)
        sink += _mm256_cvtss_f32 (acc[k]);
    benchmark::DoNotOptimize (sink);
    return static_cast<double> (rounds) * chains * 8.0 / seconds;
#else
    return 0.0;
#endif
}

void BM_FmaPeak (benchmark::State& state)
{
    double peak = 0.0;
    for (auto _ : state)
        peak = measure_fma_peak();
    state.counters["GFMA_per_s"] = peak * 1e-9;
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

json typical_config (int channels, bool gated)
{
    const int second = channels / 2;
    return json { { "layers", { layer_array (1, channels, second, false, gated), layer_array (channels, second, 1, true, gated) } },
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

void run_wavenet (benchmark::State& state, int channels, bool gated)
{
    const int block = static_cast<int> (state.range (0));
    const auto config = typical_config (channels, gated);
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

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        model->process_block (&in, &out, block);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // Measured right after the model ran, so both see the same machine load.
    const double peak = measure_fma_peak();

    const double frames_per_second = static_cast<double> (state.iterations()) * block / seconds;
    reportRealTimeFactor (state, seconds, static_cast<double> (state.iterations()) * block, sample_rate);
    state.counters["efficiency"] = peak > 0.0 ? frames_per_second * static_cast<double> (counts.macs) / peak : 0.0;
    state.counters["peak_GFMA"] = peak * 1e-9;
    state.counters["MAC_per_frame"] = static_cast<double> (counts.macs);
}

void BM_WaveNet_16_8 (benchmark::State& state) { run_wavenet (state, 16, false); }
void BM_WaveNet_12_6 (benchmark::State& state) { run_wavenet (state, 12, false); }
void BM_WaveNet_8_4 (benchmark::State& state) { run_wavenet (state, 8, false); }
void BM_WaveNet_16_8_Gated (benchmark::State& state) { run_wavenet (state, 16, true); }

BENCHMARK (BM_WaveNet_16_8)->Arg (32)->Arg (64)->Arg (128)->Arg (512);
BENCHMARK (BM_WaveNet_12_6)->Arg (32)->Arg (64)->Arg (128)->Arg (512);
BENCHMARK (BM_WaveNet_8_4)->Arg (32)->Arg (64)->Arg (128)->Arg (512);
BENCHMARK (BM_WaveNet_16_8_Gated)->Arg (32)->Arg (64)->Arg (128)->Arg (512);
} // namespace
