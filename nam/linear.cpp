/*
 * Implements the Linear finite impulse response model: the constructor checks the shape, reads the
 * responses and biases from the weights, and keeps a training copy next to the processing-rate
 * responses. Reset resamples that copy to the new rate and checks every size before replacing
 * anything, while set_max_buffer_size sizes the input history and reruns the choice between direct
 * and partitioned FFT convolution. process_block either splits oversized blocks or runs one path,
 * which appends input, fills biases, adds each branch's convolution and then advances the history.
 * The config parser reads the JSON keys and is registered under "Linear".
 */
#include "nam/linear.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "nam/json_int.h"
#include "nam/weights.h"

namespace nam
{
namespace
{
// Each input channel's history holds the receptive field plus 32 maximum-size blocks: 1024 taps
// with blocks of 512 frames make 1024 + 16384 = 17408 samples per channel.
constexpr std::int64_t history_blocks = 32;

// Equal counts share one response; otherwise one response per branch, so 1 in and 4 out gives 4,
// while 3 in and 3 out gives 1.
std::int64_t response_count_for (int in_channels, int out_channels) noexcept
{
    return in_channels == out_channels ? 1 : std::max (in_channels, out_channels);
}

// Equal counts store one bias that is applied to every output; otherwise one bias per output
// channel.
std::int64_t stored_bias_count_for (int in_channels, int out_channels) noexcept
{
    return in_channels == out_channels ? 1 : out_channels;
}

// Every branch holds its response's taps (a shared response once per branch,
// in its spectra ring): the total is what the model costs, whatever the layout.
void check_total_taps (std::int64_t taps_per_response, int branch_count)
{
    // Both factors fit an int, so the product is exact in 64 bits; 2^18 taps over 4 channels is
    // exactly the limit and passes.
    if (taps_per_response * branch_count > linear::max_linear_taps)
        throw std::length_error ("Linear responses of " + std::to_string (taps_per_response) + " taps over "
                                 + std::to_string (branch_count) + " channels exceed the limit of "
                                 + std::to_string (linear::max_linear_taps) + " taps in all");
}

// Taps of a response of `taps` taps resampled from training_rate to processing_rate.
double resampled_length (std::size_t taps, double training_rate, double processing_rate)
{
    // Rounded up: 1000 taps from 44100 Hz to 48000 Hz give ceil(1088.4) = 1089 taps.
    return std::ceil (processing_rate / training_rate * static_cast<double> (taps));
}

// Everything about the shape is checked in 64 bits before the history, the
// responses or the kernels are allocated; channel counts below 1 are left to
// the base's own refusal.
int validated_receptive_field (int in_channels, int out_channels, int receptive_field, bool has_bias, std::size_t weight_count)
{
    if (in_channels < 1 || out_channels < 1)
        return 0;
    // Layouts such as 2 inputs and 3 outputs have no branch mapping and are refused.
    if (in_channels != out_channels && in_channels != 1 && out_channels != 1)
        throw std::runtime_error ("Linear requires equal channel counts or one input/output channel");
    // Counted in 64 bits so that a large receptive field times the channel count cannot wrap; 100
    // taps, 1 input, 2 outputs and biases expect 100 × 2 + 2 = 202 weights.
    const std::int64_t expected = static_cast<std::int64_t> (receptive_field) * response_count_for (in_channels, out_channels)
                                  + (has_bias ? stored_bias_count_for (in_channels, out_channels) : 0);
    if (receptive_field < 0 || expected != static_cast<std::int64_t> (weight_count))
        throw std::runtime_error ("Linear parameter count does not match impulse responses and output biases");
    check_total_taps (receptive_field, std::max (in_channels, out_channels));
    return receptive_field;
}

void throw_input_buffer_too_large()
{
    throw std::length_error ("Linear input buffer is too large");
}

// The input histories of every channel together, checked before any is sized:
// many channels of a short response cost as much as one long one.
void check_history (int in_channels, std::int64_t receptive_field, std::int64_t max_buffer_size)
{
    const std::int64_t per_channel = receptive_field + history_blocks * max_buffer_size;
    // A negative block size is refused before its history is counted.
    if (max_buffer_size < 0 || in_channels * per_channel > max_history_samples)
        throw_input_buffer_too_large();
}
} // namespace

// The receptive field is validated inside the base initializer through the comma expression, so a
// bad shape throws before any member is built, and the base itself is given 0.
Linear::Linear (int in_channels_, int out_channels_, int receptive_field_, bool has_bias, const std::vector<float>& weights,
                double expected_sample_rate_, linear::LinearImplementation implementation_)
    // The base starts with an empty history: sized here from the validated
    // receptive field, and by set_max_buffer_size for the block size, so a
    // long response never costs 32 times its length before Reset.
    : Buffer (in_channels_, out_channels_, (validated_receptive_field (in_channels_, out_channels_, receptive_field_, has_bias, weights.size()), 0),
              expected_sample_rate_),
      implementation (implementation_)
{
    // The history holds just the receptive field until set_max_buffer_size adds room for blocks.
    set_receptive_field (receptive_field_, receptive_field_);

    const auto responses = static_cast<std::size_t> (response_count_for (in_channels, out_channels));
    const auto taps = static_cast<std::size_t> (receptive_field_);
    WeightCursor cursor (weights);
    impulse_responses.assign (responses, std::vector<float> (taps));
    // Responses are read back to back, receptive_field taps each, which leaves the cursor at the
    // stored biases.
    for (auto& response : impulse_responses)
        cursor.read (response.data(), taps);
    // Kept unchanged so that every Reset resamples from the trained taps.
    training_impulse_responses = impulse_responses;

    rebuild_direct_kernels();

    bias.assign (static_cast<std::size_t> (out_channels), 0.0f);
    if (has_bias)
    {
        // A single stored bias is copied to every output channel.
        if (stored_bias_count_for (in_channels, out_channels) == 1)
            std::fill (bias.begin(), bias.end(), cursor.next());
        else
            cursor.read (bias.data(), bias.size());
    }

    choose_implementation();
}

Linear::~Linear() = default;

bool Linear::adapts_to_sample_rate() const
{
    // An unknown training rate (-1) makes the model keep its responses as trained.
    return std::isfinite (expected_sample_rate) && expected_sample_rate > 0.0;
}

void Linear::rebuild_direct_kernels()
{
    direct_kernels.resize (impulse_responses.size());
    for (std::size_t i = 0; i < impulse_responses.size(); ++i)
    {
        const auto& response = impulse_responses[i];
        // Reversed so that a dot product with a window ordered oldest to newest gives the sum of
        // tap k times the input k samples ago: taps [h0,h1,h2] become [h2,h1,h0] against
        // [x-2,x-1,x0].
        direct_kernels[i] = Eigen::Map<const Eigen::VectorXf> (response.data(), static_cast<Eigen::Index> (response.size())).reverse();
    }
}

void Linear::choose_implementation()
{
    auto chosen = static_cast<std::int32_t> (implementation);
    // The automatic choice comes from the dispatch table: 1024 taps choose direct convolution,
    // 1025 choose the partitioned FFT.
    if (implementation == linear::LinearImplementation::automatic)
        chosen = linear::find_linear_dispatch_entry (receptive_field).auto_implementation;

    // Any value other than 2 runs the direct path.
    active_implementation = chosen == 2 ? 2 : 1;
    if (active_implementation == 2)
        build_fft_convolver();
    else
    {
        // Dropping the convolver frees its spectra; the direct path never touches it.
        convolver.reset();
        head_kernels.clear();
    }
}

void Linear::build_fft_convolver()
{
    // Built completely before the old one goes, so a failure leaves the model as it was.
    auto fresh = std::make_unique<PartitionedConvolver> (impulse_responses, receptive_field, branch_count());
    std::vector<Eigen::VectorXf> heads (impulse_responses.size());
    for (std::size_t i = 0; i < impulse_responses.size(); ++i)
    {
        // Each head kernel is cut to the head length that the new convolver reports, so the old
        // convolver's length is never mixed with the new one's.
        const auto kernel = make_head_kernel (impulse_responses[i], fresh->get_head_length());
        heads[i] = Eigen::Map<const Eigen::VectorXf> (kernel.data(), static_cast<Eigen::Index> (kernel.size()));
    }
    convolver = std::move (fresh);
    head_kernels = std::move (heads);
}

void Linear::Reset (double sample_rate, int new_max_buffer_size)
{
    if (! std::isfinite (sample_rate) || sample_rate <= 0.0)
        throw std::invalid_argument ("Linear processing sample rate must be finite and positive");
    const double training_rate = expected_sample_rate;
    // The training rate has to be known and valid, or exactly -1 for unknown, before it is used in
    // any ratio.
    if (! (training_rate == -1.0 || (std::isfinite (training_rate) && training_rate > 0.0)))
        throw std::invalid_argument ("Linear training sample rate must be finite and positive, or unknown (-1)");
    if (new_max_buffer_size < 0)
        throw std::invalid_argument ("Linear maximum buffer size must be non-negative");

    // The size at the new rate is checked before anything is resampled or sized.
    const bool resample = training_rate != -1.0 && training_rate != sample_rate;
    std::int64_t taps = static_cast<std::int64_t> (training_impulse_responses.front().size());
    if (resample)
    {
        const double length = resampled_length (training_impulse_responses.front().size(), training_rate, sample_rate);
        if (! std::isfinite (length) || length > static_cast<double> (linear::max_linear_taps))
            throw std::length_error ("Resampled Linear impulse response is too large");
        // At least one tap, matching what resample_impulse_response returns.
        taps = std::max<std::int64_t> (static_cast<std::int64_t> (length), 1);
    }
    // Both limits are checked with the size at the new rate, before any resampled response is
    // allocated.
    check_total_taps (taps, branch_count());
    check_history (in_channels, taps, new_max_buffer_size);

    // Always from the training responses: resampling an earlier result would
    // compound the interpolation error with every rate change.
    auto responses = training_impulse_responses;
    if (resample)
        for (auto& response : responses)
            response = linear::resample_impulse_response (response, training_rate, sample_rate);

    // Nothing has changed up to here.
    impulse_responses = std::move (responses);
    // The receptive field follows the response length, which may differ from the trained one after
    // resampling.
    receptive_field = static_cast<int> (impulse_responses.front().size());
    rebuild_direct_kernels();

    DSP::Reset (sample_rate, new_max_buffer_size);
}

void Linear::set_max_buffer_size (int size)
{
    check_history (in_channels, receptive_field, size);

    // History length is receptive field plus 32 blocks: 2048 taps with blocks of 256 frames make
    // 2048 + 8192 = 10240 samples.
    set_receptive_field (receptive_field, static_cast<int> (receptive_field + history_blocks * size));
    for (auto& channel : output_buffers)
        channel.resize (static_cast<std::size_t> (size));
    // Stored directly (unlike other models this one accepts a size of 0), and
    // only once the buffers hold it.
    max_buffer_size = size;
    // Rerun after each size change so the implementation and the FFT convolver follow the current
    // receptive field, which Reset may have changed.
    choose_implementation();
}

void Linear::warm_up()
{
    // With no size set there would be no room for blocks, so 4096 frames are set before clearing.
    if (max_buffer_size == 0)
        set_max_buffer_size (4096);
    for (auto& channel : input_buffers)
        std::fill (channel.begin(), channel.end(), 0.0f);
    for (auto& channel : output_buffers)
        std::fill (channel.begin(), channel.end(), 0.0f);
    reset_input_offset();
    // Only the FFT path holds a convolver whose state needs clearing.
    if (convolver != nullptr)
        convolver->clear_state();
}

void Linear::process_block (double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    // A maximum of 0 means no block size was given, and blocks are then processed whole.
    if (max_buffer_size > 0 && num_frames > max_buffer_size)
    {
        // Pieces the history was sized for: growing it here would allocate on
        // the audio thread and lose its past.
        process_in_pieces (input, output, num_frames);
        return;
    }
    if (active_implementation == 2)
        process_fft (input, output, num_frames);
    else
        process_direct (input, output, num_frames);
}

void Linear::fill_bias (double** output, int num_frames) const noexcept
{
    // Outputs start at their bias and every branch adds into them, so several inputs feeding one
    // output are summed.
    for (int o = 0; o < out_channels; ++o)
        std::fill_n (output[o], num_frames, static_cast<double> (bias[static_cast<std::size_t> (o)]));
}

void Linear::process_direct (double** input, double** output, int num_frames)
{
    append_input (input, num_frames);
    fill_bias (output, num_frames);
    if (receptive_field > 0)
    {
        // With 3 inputs and 1 output, branches 0 to 2 read inputs 0 to 2 through responses 0 to 2
        // and all add into output 0.
        for (int c = 0; c < branch_count(); ++c)
        {
            const auto& kernel = direct_kernels[static_cast<std::size_t> (response_of_branch (c))];
            const float* history = input_buffers[static_cast<std::size_t> (input_of_branch (c))].data();
            double* destination = output[output_of_branch (c)];
            for (int j = 0; j < num_frames; ++j)
            {
                // The receptive_field samples ending at the current one.
                const Eigen::Map<const Eigen::VectorXf> window (history + input_offset + j - receptive_field + 1, receptive_field);
                destination[j] += static_cast<double> (kernel.dot (window));
            }
        }
    }
    // Advanced only after every branch has read the same window positions.
    advance_input (num_frames);
}

void Linear::process_fft (double** input, double** output, int num_frames)
{
    append_input (input, num_frames);
    fill_bias (output, num_frames);
    // Each branch gets its head kernel and its input at the current offset; finish_block runs once
    // after all branches for the block.
    for (int c = 0; c < branch_count(); ++c)
        convolver->process_branch (c, head_kernels[static_cast<std::size_t> (response_of_branch (c))].data(),
                                   input_buffers[static_cast<std::size_t> (input_of_branch (c))].data() + input_offset,
                                   output[output_of_branch (c)], num_frames);
    convolver->finish_block (num_frames);
    advance_input (num_frames);
}

namespace linear
{
LinearConfig::LinearConfig (int receptive_field_, bool bias_, int in_channels_, int out_channels_, LinearImplementation implementation_)
    : receptive_field (receptive_field_), bias (bias_), in_channels (in_channels_), out_channels (out_channels_),
      implementation (implementation_)
{
}

LinearConfig::~LinearConfig() = default;

std::unique_ptr<DSP> LinearConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    // The weights are copied into the responses and released on return.
    return std::make_unique<Linear> (in_channels, out_channels, receptive_field, bias, weights, expected_sample_rate, implementation);
}

LinearImplementation parse_linear_implementation (const std::string& name)
{
    std::string lowered = name;
    // Lowered through unsigned char so that std::tolower gets a valid argument for any byte; "FFT"
    // then matches "fft".
    for (auto& character : lowered)
        character = static_cast<char> (std::tolower (static_cast<unsigned char> (character)));
    if (lowered == "auto")
        return LinearImplementation::automatic;
    if (lowered == "direct" || lowered == "legacy" || lowered == "old")
        return LinearImplementation::direct;
    if (lowered == "fft" || lowered == "partitioned_fft" || lowered == "partitioned-fft")
        return LinearImplementation::partitioned_fft;
    throw std::runtime_error ("Unsupported Linear implementation: " + name);
}

std::unique_ptr<LinearConfig> parse_linear_config (const nlohmann::json& config)
{
    const int receptive_field = read_required_int (config, "receptive_field", "Linear");
    // Below 1 there is nothing to convolve, and the FFT path's ring would have no slots.
    if (receptive_field < 1)
        throw std::runtime_error ("Linear receptive field must be at least 1, got " + std::to_string (receptive_field));
    if (receptive_field > max_linear_taps)
        throw std::length_error ("Linear receptive field of " + std::to_string (receptive_field) + " taps exceeds the limit of "
                                 + std::to_string (max_linear_taps) + " taps");

    // The bias key is required, and nlohmann's get<bool> throws when the value is not a boolean.
    const auto bias_entry = find_config_key (config, "bias");
    if (bias_entry == config.end())
        throw std::runtime_error ("Linear config is missing \"bias\".");
    const bool bias = bias_entry->get<bool>();

    // Missing channel counts default to one input and one output.
    const int in_channels = read_optional_int (config, "in_channels", 1, "Linear");
    const int out_channels = read_optional_int (config, "out_channels", 1, "Linear");

    const auto implementation_entry = find_config_key (config, "implementation");
    // Without the key, the dispatch table chooses by receptive field.
    const auto implementation = implementation_entry == config.end()
                                    ? LinearImplementation::automatic
                                    : parse_linear_implementation (implementation_entry->get<std::string>());

    return std::make_unique<LinearConfig> (receptive_field, bias, in_channels, out_channels, implementation);
}

std::vector<float> resample_impulse_response (const std::vector<float>& response, double training_rate, double processing_rate)
{
    const double ratio = processing_rate / training_rate;
    const double length = resampled_length (response.size(), training_rate, processing_rate);
    // Checked before anything is allocated: an absurd rate pair must not ask for gigabytes.
    if (! std::isfinite (length) || length > static_cast<double> (max_linear_taps))
        throw std::length_error ("Resampled Linear impulse response is too large");

    // Never fewer than one tap, even when the rate ratio shrinks a short response to nothing.
    const auto count = std::max<std::int64_t> (static_cast<std::int64_t> (length), 1);
    const auto size = static_cast<std::int64_t> (response.size());
    // Taps outside the response read as zero, so interpolation near either end tapers toward
    // silence.
    auto tap = [&] (std::int64_t m) { return m >= 0 && m < size ? static_cast<double> (response[static_cast<std::size_t> (m)]) : 0.0; };
    // More taps at a higher rate are each scaled down, so the sum of the taps and with it the DC
    // gain stays about the same: 44100 to 48000 Hz scales by 0.91875.
    const double gain = training_rate / processing_rate;

    std::vector<float> resampled (static_cast<std::size_t> (count));
    for (std::int64_t i = 0; i < count; ++i)
    {
        // The output tap's position in training samples: with a ratio of 2, tap 3 sits at 1.5, so
        // k = 1 and t = 0.5.
        const double position = i == 0 ? 0.0 : static_cast<double> (i) / ratio;
        const auto k = static_cast<std::int64_t> (std::floor (position));
        const double t = position - static_cast<double> (k);
        const double a = tap (k - 1), b = tap (k), c = tap (k + 1), d = tap (k + 2);
        // Cubic in Horner form through b at t = 0 and c at t = 1, with slopes from the
        // neighbouring taps a and d.
        const double value = b + 0.5 * t * ((c - a) + t * ((2.0 * a - 5.0 * b + 4.0 * c - d) + t * (3.0 * (b - c) + d - a)));
        resampled[static_cast<std::size_t> (i)] = static_cast<float> (value * gain);
    }
    return resampled;
}

namespace
{
// The sample rate argument is unused here; the rate reaches the model through create.
const ParserRegistration linear_registration ("Linear", [] (const nlohmann::json& config, double) -> std::unique_ptr<ModelConfig>
                                              { return parse_linear_config (config); });
} // namespace
} // namespace linear
} // namespace nam
