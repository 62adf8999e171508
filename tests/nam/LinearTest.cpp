/*
 * Checks the Linear model, in both its direct and partitioned FFT forms, against a plain
 * double-precision convolution written out here. The weights are laid out as the constructor reads
 * them: every response's taps back to back, then the stored biases. The tests split them the same
 * way to build the expected output, and run the model through run_blocks after a Reset. Other
 * tests cover the automatic choice of implementation, resampling of the responses at Reset,
 * refused calls leaving all state as it was, processing without heap allocation, config parsing,
 * and the exact text of every refusal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/linear.h"
#include "HeapWatch.h"
#include "ModelTestSupport.h"

using nam::Linear;
using nam::linear::LinearImplementation;
using Signal = std::vector<std::vector<double>>; // per channel

namespace
{
using sumira_test::run_blocks;

std::vector<float> random_values (std::size_t count, unsigned seed, float scale = 1.0f)
{
    // The values fall in a range symmetric about zero, from -scale to scale.
    return sumira_test::random_values (count, seed, -scale, scale);
}

Signal random_signal (int channels, std::size_t length, unsigned seed)
{
    // Channel c is drawn with seed + c, so each channel has its own seed. The floats are widened
    // to double as they are stored.
    Signal signal;
    for (int c = 0; c < channels; ++c)
    {
        const auto values = random_values (length, seed + static_cast<unsigned> (c));
        signal.emplace_back (values.begin(), values.end());
    }
    return signal;
}

// Runs a signal through a model in blocks of block_frames.
// The model's definition written out plainly: output o is its bias plus, for
// every branch feeding it, the branch's input convolved with its response
// (tap k times the input k samples ago), in double.
Signal reference (int in_channels, int out_channels, const std::vector<std::vector<float>>& responses,
                  const std::vector<float>& bias, const Signal& input)
{
    // The length is taken from the first channel, so the input needs at least one channel and
    // every channel must be that long.
    const auto length = input.front().size();
    // Every output sample starts at its channel's bias, so bias must hold out_channels entries,
    // with zeros when the model has none.
    Signal output (static_cast<std::size_t> (out_channels), std::vector<double> (length, 0.0));
    for (int o = 0; o < out_channels; ++o)
        std::fill (output[o].begin(), output[o].end(), static_cast<double> (bias[static_cast<std::size_t> (o)]));
    // One branch per larger channel count. For 1 in and 3 out, input 0 fans out through responses
    // 0 to 2. For 3 in and 1 out, each input's branch is summed into output 0. Equal counts pair
    // channel c with channel c.
    for (int c = 0; c < std::max (in_channels, out_channels); ++c)
    {
        // With one input channel, every branch reads input 0.
        const auto& x = input[static_cast<std::size_t> (in_channels == 1 ? 0 : c)];
        // A single response is shared by every branch, which is the equal-count layout.
        const auto& h = responses[responses.size() == 1 ? 0 : static_cast<std::size_t> (c)];
        auto& y = output[static_cast<std::size_t> (out_channels == 1 ? 0 : c)];
        // The k <= n bound treats samples before the start as silence. The input passes through
        // float before the product, as the model receives it. Example: h = {a, b}, x = {1, 2}
        // gives y[1] = bias + 2a + b.
        for (std::size_t n = 0; n < length; ++n)
            for (std::size_t k = 0; k < h.size() && k <= n; ++k)
                y[n] += static_cast<double> (h[k]) * static_cast<double> (static_cast<float> (x[n - k]));
    }
    return output;
}

double max_difference (const Signal& a, const Signal& b)
{
    // This is the largest absolute difference over a's shape, so b must have at least a's channels
    // and lengths.
    double worst = 0.0;
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = 0; i < a[c].size(); ++i)
            worst = std::max (worst, std::abs (a[c][i] - b[c][i]));
    return worst;
}

nlohmann::json linear_file (const nlohmann::json& config, const std::vector<float>& weights, std::optional<double> sample_rate = {})
{
    // With sample_rate left out, the file gives no training rate, and build_model then makes a
    // model that does not adapt to the processing rate.
    nlohmann::json document { { "version", "0.5.4" }, { "architecture", "Linear" }, { "config", config }, { "weights", weights } };
    if (sample_rate)
        document["sample_rate"] = *sample_rate;
    return document;
}

std::unique_ptr<Linear> make_linear (int in_channels, int out_channels, const std::vector<float>& weights, int receptive_field,
                                     bool has_bias, double rate = 48000.0,
                                     LinearImplementation implementation = LinearImplementation::automatic)
{
    // The constructor takes the receptive field and bias flag before the weights. The default rate
    // of 48000 is the training rate passed in, not a processing rate.
    return std::make_unique<Linear> (in_channels, out_channels, receptive_field, has_bias, weights, rate, implementation);
}

} // namespace

// Each layout and bias rule, through both implementations, against the plain
// definition: equal counts share one response, one input fans out, several
// inputs are summed, one stored bias serves every output.
TEST (Linear, ChannelLayoutsAndBiasesMatchTheirDefinition)
{
    // responses is how many impulse responses the weights hold. stored_biases is 0, 1 for a single
    // bias shared by all outputs, or one per output.
    struct Case
    {
        int in_channels, out_channels;
        bool has_bias;
        int responses, stored_biases;
    };
    // Example: {2, 1, true, 2, 1} sums two inputs through two responses and adds one bias. {2, 2,
    // true, 1, 1} shares one response and one bias across both channels.
    const std::vector<Case> cases {
        { 1, 1, false, 1, 0 }, { 1, 1, true, 1, 1 }, { 2, 2, false, 1, 0 }, { 2, 2, true, 1, 1 },
        { 1, 2, true, 2, 2 },  { 2, 1, true, 2, 1 }, { 3, 1, false, 3, 0 }, { 1, 3, false, 3, 0 },
    };
    for (const int receptive_field : { 7, 700 })
    {
        for (const auto& c : cases)
        {
            // Example: 700 taps, 2 responses and 2 biases need 1402 weights, with the biases at
            // 1400 and 1401.
            const auto weights = random_values (static_cast<std::size_t> (receptive_field * c.responses + c.stored_biases), 31u, 0.3f);
            std::vector<std::vector<float>> responses;
            for (int r = 0; r < c.responses; ++r)
                responses.emplace_back (weights.begin() + r * receptive_field, weights.begin() + (r + 1) * receptive_field);
            std::vector<float> bias (static_cast<std::size_t> (c.out_channels), 0.0f);
            // When the model has no bias, the loop never runs and every bias stays zero. A single
            // stored bias is read from the same index for every output.
            for (int o = 0; o < c.out_channels && c.has_bias; ++o)
                bias[static_cast<std::size_t> (o)] = weights[static_cast<std::size_t> (receptive_field * c.responses + (c.stored_biases == 1 ? 0 : o))];

            // The same input seed is used for every case, so only the layout changes between
            // cases.
            const auto input = random_signal (c.in_channels, 2000, 5u);
            const auto expected = reference (c.in_channels, c.out_channels, responses, bias, input);
            for (auto implementation : { LinearImplementation::direct, LinearImplementation::partitioned_fft })
            {
                SCOPED_TRACE (testing::Message() << "in " << c.in_channels << ", out " << c.out_channels << ", bias " << c.has_bias
                                                 << ", taps " << receptive_field << ", implementation " << static_cast<int> (implementation));
                auto model = make_linear (c.in_channels, c.out_channels, weights, receptive_field, c.has_bias, 48000.0, implementation);
                // get_bias is expected to give one entry per output even when the file stores one
                // shared bias.
                EXPECT_EQ (model->get_bias(), bias);
                // Reset clears the history before each run, so both block sizes start from silence
                // and must match the same expected output.
                model->Reset (48000.0, 256);
                EXPECT_LT (max_difference (run_blocks (*model, input, 256), expected), 1e-5);
                model->Reset (48000.0, 256);
                // Blocks of one frame go through the kernels' shortest runs, and the result must
                // still fall within the same 1e-5.
                EXPECT_LT (max_difference (run_blocks (*model, input, 1), expected), 1e-5) << "one-frame blocks";
            }
        }
    }
}

// From the impulse on, the response plus the bias at every sample; before it
// and once it has passed, the bias alone.
TEST (Linear, ImpulseGivesTheResponsePlusTheBias)
{
    // 1024 and 1025 taps straddle the automatic switch from direct to FFT shown in
    // AutoChoosesFromTheDispatchTable. 5000 taps crosses the FFT's head length of 128 many times
    // over.
    for (int receptive_field : { 300, 1024, 1025, 5000 })
    {
        auto weights = random_values (static_cast<std::size_t> (receptive_field), 3u, 0.5f);
        // The last weight, 0.25, is the single output bias.
        weights.push_back (0.25f);
        for (auto implementation : { LinearImplementation::automatic, LinearImplementation::direct, LinearImplementation::partitioned_fft })
        {
            SCOPED_TRACE (testing::Message() << receptive_field << " taps, implementation " << static_cast<int> (implementation));
            auto model = make_linear (1, 1, weights, receptive_field, true, 48000.0, implementation);
            model->Reset (48000.0, 64);
            // The impulse sits at sample 200, and the response ends at sample 199 +
            // receptive_field. That leaves 200 samples of bias alone after it.
            Signal input { std::vector<double> (static_cast<std::size_t> (receptive_field + 400), 0.0) };
            input[0][200] = 1.0;
            const auto output = run_blocks (*model, input, 64)[0];
            for (std::size_t n = 0; n < output.size(); ++n)
            {
                const bool inside = n >= 200 && n < 200 + static_cast<std::size_t> (receptive_field);
                // Example: sample 200 must give 0.25 + weights[0], and sample 199 must give 0.25.
                ASSERT_NEAR (output[n], 0.25 + (inside ? weights[n - 200] : 0.0f), 2e-6) << "sample " << n;
            }
        }
    }
}

// Files cannot ask for it, but a model built in code with no taps runs as
// its biases on either path (the FFT path's ring still has slots).
TEST (Linear, NoTapsGivesTheBiasOnEitherPath)
{
    for (auto implementation : { LinearImplementation::direct, LinearImplementation::partitioned_fft })
    {
        // With 0 taps the single weight 0.5 is the bias, so every output sample must be 0.5
        // whatever the input is.
        auto model = make_linear (1, 1, { 0.5f }, 0, true, 48000.0, implementation);
        model->Reset (48000.0, 64);
        const auto output = run_blocks (*model, random_signal (1, 200, 3u), 64);
        EXPECT_THAT (output[0], testing::Each (0.5)) << static_cast<int> (implementation);
    }
}

TEST (Linear, AutoChoosesFromTheDispatchTable)
{
    // With automatic selection, 1024 taps runs direct (1) and holds no convolver.
    auto direct = make_linear (1, 1, std::vector<float> (1024, 0.0f), 1024, false);
    EXPECT_EQ (direct->get_active_implementation(), 1);
    EXPECT_EQ (direct->get_convolver(), nullptr);

    // One more tap, 1025, switches to the partitioned FFT (2). Its head is 128 frames and its
    // largest stage uses blocks of 512.
    auto fft = make_linear (1, 1, std::vector<float> (1025, 0.0f), 1025, false);
    EXPECT_EQ (fft->get_active_implementation(), 2);
    ASSERT_NE (fft->get_convolver(), nullptr);
    EXPECT_EQ (fft->get_convolver()->get_head_length(), 128);
    EXPECT_EQ (fft->get_convolver()->get_stages().back().block_size, 512);

    // Resampled past a row's end at Reset, the choice follows the new length.
    direct->Reset (96000.0, 64);
    // The 1024 training taps lengthen at 96 kHz, past 1024, so the FFT is chosen.
    EXPECT_EQ (direct->get_active_implementation(), 2);
    direct->Reset (48000.0, 64);
    EXPECT_EQ (direct->get_active_implementation(), 1);
    // Back at the training rate, the model returns to direct and releases its convolver.
    EXPECT_EQ (direct->get_convolver(), nullptr);

    // An explicit choice holds whatever the length.
    auto forced = make_linear (1, 1, std::vector<float> (5, 0.0f), 5, false, 48000.0, LinearImplementation::partitioned_fft);
    EXPECT_EQ (forced->get_active_implementation(), 2);
    auto forced_direct = make_linear (1, 1, std::vector<float> (5000, 0.0f), 5000, false, 48000.0, LinearImplementation::direct);
    EXPECT_EQ (forced_direct->get_active_implementation(), 1);
}

TEST (Linear, ResamplingExamples)
{
    using nam::linear::resample_impulse_response;
    // These are fixed outputs of the resampler. Doubling the rate doubles the length and halves
    // the first tap. Halving it halves the length and doubles the first tap.
    EXPECT_THAT (resample_impulse_response ({ 1.0f }, 48000.0, 96000.0), testing::ElementsAre (0.5f, 0.28125f));
    EXPECT_THAT (resample_impulse_response ({ 1.0f, 0.0f, 0.0f, 0.0f }, 96000.0, 48000.0), testing::ElementsAre (2.0f, 0.0f));
    // A response too short to reach one sample keeps one.
    EXPECT_EQ (resample_impulse_response ({}, 48000.0, 44100.0).size(), 1u);

    // Through the model: Reset at another rate resamples, at the training rate restores.
    auto model = make_linear (1, 1, { 1.0f }, 1, false);
    // The model adapts because make_linear passes a known training rate of 48000.
    EXPECT_TRUE (model->adapts_to_sample_rate());
    model->Reset (96000.0, 32);
    EXPECT_THAT (model->get_impulse_responses()[0], testing::ElementsAre (0.5f, 0.28125f));
    // The warm-up count equals the length of the resampled response, which is 2 here.
    EXPECT_EQ (model->warm_up_sample_count(), 2);
    model->Reset (48000.0, 32);
    // At the training rate the original tap returns exactly, not a resampling of the 96 kHz taps.
    EXPECT_THAT (model->get_impulse_responses()[0], testing::ElementsAre (1.0f));
}

// Every Reset starts from the training responses: going 48k -> 96k -> 44.1k
// must give what 48k -> 44.1k gives, not a resampling of the 96k result.
TEST (Linear, ResetResamplesFromTheTrainingResponses)
{
    const auto training = random_values (300, 17u);
    auto model = make_linear (1, 1, training, 300, false);
    model->Reset (96000.0, 64);
    const auto at_96k = model->get_impulse_responses()[0];
    model->Reset (44100.0, 64);
    const auto direct_to_44k = nam::linear::resample_impulse_response (training, 48000.0, 44100.0);
    // Exact equality requires the model to resample from the stored training taps with the same
    // call that the test makes.
    EXPECT_EQ (model->get_impulse_responses()[0], direct_to_44k);
    // The chained route gives different taps, so the check above can tell the two routes apart.
    EXPECT_NE (model->get_impulse_responses()[0], nam::linear::resample_impulse_response (at_96k, 96000.0, 44100.0));
    EXPECT_EQ (model->get_training_impulse_responses()[0], training);
    // Warm-up runs for as many samples as the resampled response has taps.
    EXPECT_EQ (model->warm_up_sample_count(), static_cast<int> (direct_to_44k.size()));
}

TEST (Linear, UnknownTrainingRateIsNeverResampled)
{
    // The file carries no sample_rate, so the training rate is unknown.
    const auto document = linear_file ({ { "receptive_field", 3 }, { "bias", false } }, { 1.0f, 0.5f, 0.25f });
    const auto model = nam::build_model (document);
    EXPECT_FALSE (model->adapts_to_sample_rate());
    model->Reset (96000.0, 64);
    // Even at 96 kHz the three file taps stay exactly as stored.
    EXPECT_THAT (dynamic_cast<Linear&> (*model).get_impulse_responses()[0], testing::ElementsAre (1.0f, 0.5f, 0.25f));
}

// A refused Reset throws before anything changes: responses, sizes and the
// running history all stay, so the model goes on exactly like a twin that
// never saw the refused call.
TEST (Linear, RefusedResetChangesNothing)
{
    // The model has 2000 taps, long enough that the running history matters to the later outputs.
    const auto weights = random_values (2000, 23u, 0.1f);
    const auto input = random_signal (1, 3000, 29u);
    // These are rejected rates, a negative size, a resampled response over the tap limit, a
    // history too large for int, and a negative size set directly.
    const std::vector<std::function<void (Linear&)>> refused_calls {
        [] (Linear& m) { m.Reset (std::numeric_limits<double>::quiet_NaN(), 64); },
        [] (Linear& m) { m.Reset (0.0, 64); },
        [] (Linear& m) { m.Reset (96000.0, -1); },
        [] (Linear& m) { m.Reset (1.0e9, 64); },                                // resampled length over the limit
        [] (Linear& m) { m.Reset (96000.0, std::numeric_limits<int>::max()); }, // history beyond int range
        [] (Linear& m) { m.set_max_buffer_size (-5); },
    };
    for (std::size_t i = 0; i < refused_calls.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto model = make_linear (1, 1, weights, 2000, false);
        auto twin = make_linear (1, 1, weights, 2000, false);
        // Model and twin are built and reset the same way and are fed the same first 1000 samples,
        // so they start from the same history.
        model->Reset (96000.0, 64);
        twin->Reset (96000.0, 64);
        const Signal first { std::vector<double> (input[0].begin(), input[0].begin() + 1000) };
        (void) run_blocks (*model, first, 64);
        (void) run_blocks (*twin, first, 64);

        const auto responses = model->get_impulse_responses();
        // The call must throw, and afterwards the responses, the buffer size of 64 and the rate of
        // 96 kHz must all be as they were.
        EXPECT_ANY_THROW (refused_calls[i] (*model));
        EXPECT_EQ (model->get_impulse_responses(), responses);
        EXPECT_EQ (model->get_max_buffer_size(), 64);
        EXPECT_EQ (model->get_reset_sample_rate(), 96000.0);
        const Signal rest { std::vector<double> (input[0].begin() + 1000, input[0].end()) };
        // Exact equality of the rest of the output shows that the history also survived the
        // refused call.
        EXPECT_EQ (run_blocks (*model, rest, 64), run_blocks (*twin, rest, 64));
    }
}

TEST (Linear, WarmUpReturnsToTheStateOfSilence)
{
    for (auto implementation : { LinearImplementation::direct, LinearImplementation::partitioned_fft })
    {
        // 3000 taps keep the first run's history nonzero well past its end.
        auto model = make_linear (1, 1, random_values (3000, 41u, 0.1f), 3000, false, 48000.0, implementation);
        model->Reset (48000.0, 128);
        const auto input = random_signal (1, 4000, 43u);
        const auto first = run_blocks (*model, input, 128);
        model->Reset (48000.0, 128); // warm-up on reset is the thread's default: true
        // The second run must match the first bit for bit, so warm-up must leave the state a fresh
        // model starts from.
        EXPECT_EQ (run_blocks (*model, input, 128), first);
    }
}

// Longer blocks than the size given at Reset run in pieces of that size: the
// history keeps its past and nothing is allocated.
TEST (Linear, BlockLongerThanTheMaximumIsProcessed)
{
    const auto weights = random_values (50, 47u, 0.3f);
    for (const auto implementation : { LinearImplementation::direct, LinearImplementation::partitioned_fft })
    {
        auto model = make_linear (1, 1, weights, 50, false, 48000.0, implementation);
        // Reset sets the maximum block size to 16.
        model->Reset (48000.0, 16);
        // The history length is recorded, so the test can show that a longer block does not resize
        // it.
        const auto history_length = model->get_input_buffers().front().size();
        const auto input = random_signal (1, 1000, 53u);
        Signal output (1, std::vector<double> (1000, 0.0));
        double* in[] = { const_cast<double*> (input[0].data()) };
        double* out[] = { output[0].data() };
        // The first 96 frames go in six blocks of 16, which builds up history before the long
        // block.
        for (int start = 0; start < 96; start += 16)
        {
            double* piece_in[] = { in[0] + start };
            double* piece_out[] = { out[0] + start };
            model->process_block (piece_in, piece_out, 16);
        }

        std::size_t allocations = 0;
        {
            HeapWatch watch;
            double* rest_in[] = { in[0] + 96 };
            double* rest_out[] = { out[0] + 96 };
            // 904 frames is far over the maximum of 16 and is handled in pieces of 16. HeapWatch
            // counts any allocation made meanwhile.
            model->process_block (rest_in, rest_out, 904);
            // The count is read inside the scope, while the watch is still alive.
            allocations = watch.allocations();
        }
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (model->get_input_buffers().front().size(), history_length);
        // All 1000 output samples, across both calling patterns, must match the plain convolution
        // with no bias.
        EXPECT_LT (max_difference (output, reference (1, 1, { weights }, { 0.0f }, input)), 1e-5);
    }
}

TEST (Linear, ProcessBlockAllocatesNothingAfterReset)
{
    // Each tuple is taps, input channels and output channels. The 48000-tap case is a full second
    // at 48 kHz.
    for (auto [taps, in_channels, out_channels] : std::vector<std::tuple<int, int, int>> { { 500, 1, 1 }, { 48000, 1, 1 }, { 3000, 2, 1 }, { 600, 1, 2 } })
    {
        SCOPED_TRACE (taps);
        // Equal counts share one response. Otherwise there is one response per channel of the
        // larger side.
        const int responses = in_channels == out_channels ? 1 : std::max (in_channels, out_channels);
        // The training rate is 44.1 kHz, so the Reset at 48 kHz below must resample.
        auto model = make_linear (in_channels, out_channels, random_values (static_cast<std::size_t> (taps * responses), 59u, 0.01f), taps,
                                  false, 44100.0);
        model->Reset (48000.0, 512); // resampled, convolver rebuilt
        const auto input = random_signal (in_channels, 20000, 61u);
        Signal output (static_cast<std::size_t> (out_channels), std::vector<double> (20000, 0.0));
        std::vector<double*> in (input.size()), out (output.size());

        std::size_t allocations = 0;
        {
            // Counts operator new and malloc, and turns on Eigen's own heap check.
            HeapWatch watch;
            // Block sizes follow block * 7 % 512 + 1, so 1, 8, 57, 400, 241 and so on. They always
            // stay between 1 and 512, the size given at Reset, and the loop stops at the first
            // block that would run past 20000.
            for (std::size_t start = 0, block = 1; start + block <= 20000; start += block, block = block * 7 % 512 + 1)
            {
                for (std::size_t c = 0; c < in.size(); ++c)
                    in[c] = const_cast<double*> (input[c].data()) + start;
                for (std::size_t c = 0; c < out.size(); ++c)
                    out[c] = output[c].data() + start;
                model->process_block (in.data(), out.data(), static_cast<int> (block));
            }
            // The count is read before the watch goes out of scope.
            allocations = watch.allocations();
        }
        EXPECT_EQ (allocations, 0u);
    }
}

TEST (Linear, ParsesEveryKey)
{
    // Every key is set here, with the implementation spelled in mixed case.
    const auto config = nam::linear::parse_linear_config (
        { { "receptive_field", 12 }, { "bias", true }, { "in_channels", 2 }, { "out_channels", 1 }, { "implementation", "Partitioned_FFT" } });
    EXPECT_EQ (config->receptive_field, 12);
    EXPECT_TRUE (config->bias);
    EXPECT_EQ (config->in_channels, 2);
    EXPECT_EQ (config->out_channels, 1);
    EXPECT_EQ (config->implementation, LinearImplementation::partitioned_fft);

    // When only the required keys are given, the model has one channel in, one channel out, and
    // automatic selection.
    const auto defaults = nam::linear::parse_linear_config ({ { "receptive_field", 3 }, { "bias", false } });
    EXPECT_EQ (defaults->in_channels, 1);
    EXPECT_EQ (defaults->out_channels, 1);
    EXPECT_EQ (defaults->implementation, LinearImplementation::automatic);

    // Each spelling listed here must map to its implementation, including the aliases Legacy and
    // old and both the hyphen and underscore forms.
    const std::vector<std::pair<std::string, LinearImplementation>> spellings {
        { "auto", LinearImplementation::automatic },         { "AUTO", LinearImplementation::automatic },
        { "direct", LinearImplementation::direct },          { "Legacy", LinearImplementation::direct },
        { "old", LinearImplementation::direct },             { "fft", LinearImplementation::partitioned_fft },
        { "partitioned_fft", LinearImplementation::partitioned_fft }, { "Partitioned-FFT", LinearImplementation::partitioned_fft },
    };
    for (const auto& [name, expected] : spellings)
        EXPECT_EQ (nam::linear::parse_linear_implementation (name), expected) << name;

    // Through the registry: the file's weights become the model.
    const auto model = nam::build_model (linear_file ({ { "receptive_field", 2 }, { "bias", true }, { "out_channels", 2 } },
                                                      { 1.0f, 2.0f, 3.0f, 4.0f, 0.5f, -0.5f }, 48000.0));
    auto& linear = dynamic_cast<Linear&> (*model);
    EXPECT_THAT (linear.get_impulse_responses(), testing::ElementsAre (testing::ElementsAre (1.0f, 2.0f), testing::ElementsAre (3.0f, 4.0f)));
    EXPECT_THAT (linear.get_bias(), testing::ElementsAre (0.5f, -0.5f));
    // The file gives a sample_rate, so the model adapts.
    EXPECT_TRUE (linear.adapts_to_sample_rate());
}

// Every refusal with its exception type and exact text.
TEST (Linear, ErrorMessages)
{
    // This is the smallest valid config. The with and without helpers each change one key of a
    // copy.
    const nlohmann::json valid { { "receptive_field", 3 }, { "bias", false } };
    auto with = [&] (const char* key, nlohmann::json value)
    {
        auto config = valid;
        config[key] = std::move (value);
        return config;
    };
    auto without = [&] (const char* key)
    {
        auto config = valid;
        config.erase (key);
        return config;
    };
    // The default weights suit the valid config: 3 taps and no bias.
    auto file = [&] (const nlohmann::json& config, std::vector<float> weights = { 1.0f, 0.0f, 0.0f }) { return [config, weights]
                                                                                                            { (void) nam::build_model (linear_file (config, weights)); }; };
    // This builds a Linear directly, with weights copies of 0.1, bypassing file parsing.
    auto model = [] (int in, int out, int taps, bool bias, std::size_t weights, double rate = 48000.0)
    { return [=] { (void) Linear (in, out, taps, bias, std::vector<float> (weights, 0.1f), rate, LinearImplementation::automatic); }; };
    auto reset = [] (double training_rate, double rate, int size)
    { return [=] { Linear (1, 1, 3, false, { 1.0f, 0.0f, 0.0f }, training_rate, LinearImplementation::automatic).Reset (rate, size); }; };
    // Equal channel counts share one response of taps. Reset at rate stretches it by rate /
    // training_rate.
    auto stretched = [] (int channels, int taps, double training_rate, double rate)
    { return [=] { Linear (channels, channels, taps, false, std::vector<float> (static_cast<std::size_t> (taps), 0.1f), training_rate, LinearImplementation::automatic).Reset (rate, 512); }; };
    auto sized = [] (int taps, int size)
    { return [=] { Linear (1, 1, taps, false, std::vector<float> (static_cast<std::size_t> (taps)), 48000.0, LinearImplementation::automatic).set_max_buffer_size (size); }; };

    enum class Kind { runtime, invalid_argument, length_error, json };
    struct Case
    {
        std::string name;
        std::function<void()> call;
        Kind kind;
        std::string message;
    };
    // This is the tap limit, 2^20, as it appears in the messages.
    const std::string limit = "1048576";
    // Some worked cases. 1 input and 2 outputs with 3 taps and a bias need 2 × 3 + 2 = 8 weights,
    // not 7. 1024 × 4194304 = 2^32 wraps to 0 in 32 bits, matching the 0 weights given, yet it is
    // still refused. 64 × 20000 = 1,280,000 exceeds 1,048,576. 10000 taps stretched six times,
    // from 8 kHz to 48 kHz, give 60000 taps, and 60000 × 64 is over the limit.
    const std::vector<Case> cases {
        { "layout", model (2, 3, 3, false, 9), Kind::runtime, "Linear requires equal channel counts or one input/output channel" },
        { "too few weights", model (1, 2, 3, true, 7), Kind::runtime, "Linear parameter count does not match impulse responses and output biases" },
        { "too many weights", model (2, 2, 3, false, 6), Kind::runtime, "Linear parameter count does not match impulse responses and output biases" },
        { "negative taps", model (1, 1, -1, true, 0), Kind::runtime, "Linear parameter count does not match impulse responses and output biases" },
        { "count wraps to 0 in 32 bits", model (1, 1024, 4194304, false, 0), Kind::runtime, "Linear parameter count does not match impulse responses and output biases" },
        { "channels", model (0, 1, 3, false, 3), Kind::runtime, "Channel counts must be positive" },
        { "implementation", file (with ("implementation", "fast")), Kind::runtime, "Unsupported Linear implementation: fast" },
        { "implementation case kept", file (with ("implementation", "Turbo")), Kind::runtime, "Unsupported Linear implementation: Turbo" },
        { "zero taps", file (with ("receptive_field", 0), {}), Kind::runtime, "Linear receptive field must be at least 1, got 0" },
        { "negative taps in file", file (with ("receptive_field", -4), {}), Kind::runtime, "Linear receptive field must be at least 1, got -4" },
        { "taps over the limit in file", file (with ("receptive_field", 1048577), {}), Kind::length_error,
          "Linear receptive field of 1048577 taps exceeds the limit of " + limit + " taps" },
        // The limit holds over every channel, not per response.
        { "responses over the limit together", model (1, 64, 20000, false, 64 * 20000), Kind::length_error,
          "Linear responses of 20000 taps over 64 channels exceed the limit of " + limit + " taps in all" },
        { "shared response stretched over the limit", stretched (64, 10000, 8000.0, 48000.0), Kind::length_error,
          "Linear responses of 60000 taps over 64 channels exceed the limit of " + limit + " taps in all" },
        { "histories over the limit together", stretched (1024, 1, 48000.0, 48000.0), Kind::length_error, "Linear input buffer is too large" },
        { "missing receptive field", file (without ("receptive_field")), Kind::runtime, "Linear config is missing \"receptive_field\"." },
        { "missing bias", file (without ("bias")), Kind::runtime, "Linear config is missing \"bias\"." },
        { "bias not boolean", file (with ("bias", 1)), Kind::json, "type must be boolean, but is number" },
        { "implementation not string", file (with ("implementation", 2)), Kind::json, "type must be string, but is number" },
        { "processing rate", reset (48000.0, 0.0, 64), Kind::invalid_argument, "Linear processing sample rate must be finite and positive" },
        { "processing rate infinite", reset (48000.0, INFINITY, 64), Kind::invalid_argument, "Linear processing sample rate must be finite and positive" },
        { "training rate", reset (-2.0, 48000.0, 64), Kind::invalid_argument, "Linear training sample rate must be finite and positive, or unknown (-1)" },
        { "training rate NaN", reset (NAN, 48000.0, 64), Kind::invalid_argument, "Linear training sample rate must be finite and positive, or unknown (-1)" },
        { "negative size", reset (48000.0, 48000.0, -1), Kind::invalid_argument, "Linear maximum buffer size must be non-negative" },
        { "history too long", reset (48000.0, 48000.0, 67108864), Kind::length_error, "Linear input buffer is too large" },
        { "size too large directly", sized (3, 67108864), Kind::length_error, "Linear input buffer is too large" },
        { "negative size directly", sized (3, -1), Kind::length_error, "Linear input buffer is too large" },
        { "resampled over the limit", reset (48000.0, 48000.0 * 6000000.0, 64), Kind::length_error, "Resampled Linear impulse response is too large" },
        { "resampled infinite", reset (1.0e-300, 1.0e300, 64), Kind::length_error, "Resampled Linear impulse response is too large" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        try
        {
            // A call that returns instead of throwing is a failure.
            c.call();
            ADD_FAILURE() << "not refused";
        }
        catch (const nlohmann::json::exception& e)
        {
            EXPECT_EQ (c.kind, Kind::json);
            // nlohmann's messages begin with their own id, so only a substring is matched. The
            // other types must match the full text.
            EXPECT_THAT (e.what(), testing::HasSubstr (c.message));
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ (c.kind, Kind::invalid_argument) << e.what();
            // The kind check confirms the refusal has the expected exception type, and the text
            // check confirms its exact message.
            EXPECT_EQ (std::string (e.what()), c.message);
        }
        catch (const std::length_error& e)
        {
            EXPECT_EQ (c.kind, Kind::length_error) << e.what();
            EXPECT_EQ (std::string (e.what()), c.message);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (c.kind, Kind::runtime) << e.what();
            EXPECT_EQ (std::string (e.what()), c.message);
        }
    }
}
