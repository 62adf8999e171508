/*
 * Keeps two per-thread settings (the warm-up default and the stop request), the base DSP model's
 * sizing, reset, warm-up and block splitting, and Buffer's input history. Reset records the sample
 * rate, sizes the model through the virtual set_max_buffer_size, then may call warm_up, which
 * feeds silent blocks through the virtual process_block. process_in_pieces cuts a caller's block
 * into pieces of at most max_buffer_size using pointer arrays sized at construction. Buffer keeps
 * one float history per input channel. append_input writes each block at input_offset and moves
 * the newest receptive_field samples to the front when the next block would overrun the end.
 */
#include "nam/dsp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace nam
{
namespace
{
// Each thread has its own copy, so a default set while building on one thread does not reach
// models built on another.
thread_local bool warm_up_default = true;
// Null means no stop request for this thread; the flag itself belongs to the caller.
thread_local const std::atomic<bool>* stop_flag = nullptr;
} // namespace

bool get_warm_up_default() noexcept
{
    return warm_up_default;
}

void set_warm_up_default (bool value) noexcept
{
    warm_up_default = value;
}

// The previous value is saved before it is overwritten, so nested guards restore values in reverse
// order as they close.
ScopedWarmUpDefault::ScopedWarmUpDefault (bool value) noexcept : previous (warm_up_default)
{
    warm_up_default = value;
}

ScopedWarmUpDefault::~ScopedWarmUpDefault()
{
    warm_up_default = previous;
}

void set_stop_flag (const std::atomic<bool>* flag) noexcept
{
    stop_flag = flag;
}

bool stop_requested() noexcept
{
    // Without a flag this is always false; a relaxed load only reads the flag and orders no other
    // memory.
    return stop_flag != nullptr && stop_flag->load (std::memory_order_relaxed);
}

void throw_if_stop_requested()
{
    if (stop_requested())
        throw load_stopped();
}

// The previous pointer is kept so that an enclosing guard's flag is active again when this one
// ends.
ScopedStopFlag::ScopedStopFlag (const std::atomic<bool>& flag) noexcept : previous (stop_flag)
{
    stop_flag = &flag;
}

ScopedStopFlag::~ScopedStopFlag()
{
    stop_flag = previous;
}

//==============================================================================
DSP::DSP (int in_channels_, int out_channels_, double expected_sample_rate_)
    : expected_sample_rate (expected_sample_rate_), warm_up_on_reset (warm_up_default), in_channels (in_channels_),
      out_channels (out_channels_)
{
    if (in_channels <= 0 || out_channels <= 0)
        throw std::runtime_error ("Channel counts must be positive");
    // Real captures have a handful of channels; a file claiming millions would
    // make every per-channel array below gigabytes before anything else is checked.
    if (in_channels > max_channels || out_channels > max_channels)
        throw std::invalid_argument ("Channel counts must not exceed " + std::to_string (max_channels) + ", got "
                                     + std::to_string (in_channels) + " in and " + std::to_string (out_channels) + " out.");

    // These entries are only overwritten later, never resized, so process_in_pieces does not
    // allocate.
    piece_inputs.resize (static_cast<std::size_t> (in_channels));
    piece_outputs.resize (static_cast<std::size_t> (out_channels));
}

void DSP::warm_up()
{
    // A model that was never reset is sized to 4096 frames first, so process_block has a valid
    // block size.
    if (max_buffer_size == 0)
        set_max_buffer_size (4096);

    const int sample_count = warm_up_sample_count();
    if (sample_count <= 0)
        return;

    const auto block = static_cast<std::size_t> (std::max (max_buffer_size, 1));
    std::vector<std::vector<double>> inputs (static_cast<std::size_t> (in_channels), std::vector<double> (block, 0.0));
    std::vector<std::vector<double>> outputs (static_cast<std::size_t> (out_channels), std::vector<double> (block, 0.0));
    std::vector<double*> input_pointers, output_pointers;
    for (auto& channel : inputs)
        input_pointers.push_back (channel.data());
    for (auto& channel : outputs)
        output_pointers.push_back (channel.data());

    // Whole blocks only: the model sees the count rounded up to a block.
    const auto step = static_cast<long long> (block);
    // The count is rounded up to whole blocks: with 5000 samples and 4096-frame blocks, two blocks
    // (8192 frames) run. The stop request is checked before each block.
    for (long long processed = 0; processed < sample_count && ! stop_requested(); processed += step)
    {
        // A model may write into its input block; keep feeding silence.
        for (auto& channel : inputs)
            std::fill (channel.begin(), channel.end(), 0.0);
        process_block (input_pointers.data(), output_pointers.data(), static_cast<int> (block));
    }
}

void DSP::process_block (double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    const auto frames = static_cast<std::size_t> (num_frames);
    const int copied = std::min (in_channels, out_channels);
    for (int c = 0; c < copied; ++c)
        if (output[c] != input[c])
            std::memmove (output[c], input[c], frames * sizeof (double));
    // Outputs beyond the inputs are silence: with 1 input and 2 outputs, channel 0 is copied and
    // channel 1 is zeroed.
    for (int c = copied; c < out_channels; ++c)
        std::fill_n (output[c], frames, 0.0);
}

void DSP::Reset (double sample_rate, int new_max_buffer_size)
{
    // The sample rate is recorded before sizing, so it stays recorded even if set_max_buffer_size
    // throws.
    reset_sample_rate_set = true;
    reset_sample_rate = sample_rate;
    // Virtual, so a subclass such as Buffer grows its buffers here.
    set_max_buffer_size (new_max_buffer_size);
    if (warm_up_on_reset)
        warm_up();
}

void DSP::check_max_buffer_size (int size)
{
    if (size < 1)
        throw std::invalid_argument ("Maximum buffer size must be at least 1, got " + std::to_string (size) + ".");
}

void DSP::set_max_buffer_size (int size)
{
    check_max_buffer_size (size);
    max_buffer_size = size;
}

void DSP::process_in_pieces (double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;

    // Only happens before any sizing, because set_max_buffer_size refuses sizes below 1.
    if (max_buffer_size <= 0)
    {
        for (int c = 0; c < out_channels; ++c)
            std::fill_n (output[c], static_cast<std::size_t> (num_frames), 0.0);
        return;
    }

    if (num_frames <= max_buffer_size)
    {
        process_block (input, output, num_frames);
        return;
    }

    // With 10000 frames and a maximum of 4096, the pieces start at 0, 4096 and 8192 and are 4096,
    // 4096 and 1808 frames long.
    for (int start = 0; start < num_frames; start += max_buffer_size)
    {
        const int piece = std::min (max_buffer_size, num_frames - start);
        for (int c = 0; c < in_channels; ++c)
            piece_inputs[static_cast<std::size_t> (c)] = input[c] + start;
        for (int c = 0; c < out_channels; ++c)
            piece_outputs[static_cast<std::size_t> (c)] = output[c] + start;
        process_block (piece_inputs.data(), piece_outputs.data(), piece);
    }
}

void DSP::set_loudness (double value) noexcept
{
    loudness_set = true;
    loudness = value;
}

void DSP::set_input_level (double value) noexcept
{
    input_level_set = true;
    input_level_dbu = static_cast<float> (value);
}

void DSP::set_output_level (double value) noexcept
{
    output_level_set = true;
    output_level_dbu = static_cast<float> (value);
}

//==============================================================================
namespace
{
// A history holds 32 blocks plus the receptive field, so at the maximum block size a rewind is
// needed only once every 32 blocks.
constexpr std::int64_t history_blocks = 32;

int checked_int (std::int64_t value, const char* what)
{
    // Negative values are refused too, so the caller can convert the result to a size without
    // checking again.
    if (value < 0 || value > std::numeric_limits<int>::max())
        throw std::length_error (std::string (what) + " is too large: " + std::to_string (value) + ".");
    return static_cast<int> (value);
}
} // namespace

Buffer::Buffer (int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate_)
    : DSP (in_channels_, out_channels_, expected_sample_rate_)
{
    if (receptive_field_ < 0)
        throw std::invalid_argument ("Receptive field must not be negative, got " + std::to_string (receptive_field_) + ".");
    // The history starts at history_blocks times the receptive field per channel.
    if (static_cast<std::int64_t> (in_channels) * receptive_field_ > max_history_samples / history_blocks)
        throw std::length_error ("Receptive field of " + std::to_string (receptive_field_) + " samples over "
                                 + std::to_string (in_channels) + " input channels is too large (at most "
                                 + std::to_string (max_history_samples / history_blocks) + " samples in all).");
    // A receptive field of 0 gives empty histories; set_max_buffer_size later grows them to 32
    // blocks.
    set_receptive_field (receptive_field_,
                         checked_int (history_blocks * static_cast<std::int64_t> (receptive_field_), "Input history"));
}

void Buffer::set_receptive_field (int new_receptive_field, int input_buffer_size)
{
    // The history must hold at least the receptive field of past samples.
    if (new_receptive_field < 0 || input_buffer_size < new_receptive_field)
        throw std::invalid_argument ("Input history of " + std::to_string (input_buffer_size)
                                     + " samples cannot hold a receptive field of " + std::to_string (new_receptive_field) + ".");
    receptive_field = new_receptive_field;
    input_buffers.resize (static_cast<std::size_t> (in_channels));
    for (auto& channel : input_buffers)
    {
        channel.resize (static_cast<std::size_t> (input_buffer_size));
        std::fill (channel.begin(), channel.end(), 0.0f);
    }
    output_buffers.resize (static_cast<std::size_t> (out_channels));
    // The first block is written after receptive_field zeroed samples, which serve as its silent
    // past.
    input_offset = receptive_field;
}

void Buffer::grow_input_buffers (std::int64_t needed)
{
    const bool grows = std::any_of (input_buffers.begin(), input_buffers.end(),
                                    [needed] (const auto& channel) { return static_cast<std::int64_t> (channel.size()) < needed; });
    if (! grows)
        return;

    // Smallest power of two that holds `needed` samples (and at least 2).
    std::int64_t length = 2;
    // Example: blocks of 512 with a receptive field of 1000 need 17384 samples, so the length
    // becomes 32768.
    while (length < needed)
        length *= 2;
    // The result is discarded; the call is made only to throw when the length does not fit an int.
    checked_int (length, "Input history");
    // Every channel grows to that length: many inputs with a short look-back
    // cost as much as one long one.
    if (in_channels * length > max_history_samples)
        throw std::length_error ("Input histories of " + std::to_string (in_channels) + " channels of " + std::to_string (length)
                                 + " samples are too large (at most " + std::to_string (max_history_samples) + " samples in all).");

    for (auto& channel : input_buffers)
    {
        // Channels that are already long enough keep their samples. A grown channel is zeroed
        // entirely, so it restarts from silence.
        if (static_cast<std::int64_t> (channel.size()) >= needed)
            continue;
        channel.resize (static_cast<std::size_t> (length));
        std::fill (channel.begin(), channel.end(), 0.0f);
    }
}

void Buffer::size_input_and_output_buffers (int size)
{
    check_max_buffer_size (size);
    // Room for 32 blocks of the maximum size after the receptive field of past samples.
    grow_input_buffers (history_blocks * size + receptive_field);
    for (auto& channel : output_buffers)
        channel.reserve (static_cast<std::size_t> (size));
}

void Buffer::set_max_buffer_size (int size)
{
    size_input_and_output_buffers (size);
    DSP::set_max_buffer_size (size);
}

void Buffer::append_input (double** input, int num_frames)
{
    // An empty block leaves the output buffers with a length of zero.
    if (num_frames <= 0)
    {
        for (auto& channel : output_buffers)
            channel.clear();
        return;
    }

    // Only grows (and allocates) for blocks above the size given to set_max_buffer_size.
    grow_input_buffers (history_blocks * num_frames + receptive_field);

    // The sum is taken in 64 bits. input_offset is not advanced here: advance_input moves it after
    // the subclass has processed the block.
    if (static_cast<std::int64_t> (input_offset) + num_frames > static_cast<std::int64_t> (input_buffers[0].size()))
        rewind_input();

    for (std::size_t c = 0; c < input_buffers.size(); ++c)
    {
        float* destination = input_buffers[c].data() + input_offset;
        const double* source = input[c];
        for (int i = 0; i < num_frames; ++i)
            destination[i] = static_cast<float> (source[i]);
    }

    for (auto& channel : output_buffers)
    {
        // For blocks up to the reserved size, this resize reuses the capacity set by
        // set_max_buffer_size.
        channel.resize (static_cast<std::size_t> (num_frames));
        std::fill (channel.begin(), channel.end(), 0.0f);
    }
}

void Buffer::rewind_input()
{
    for (auto& channel : input_buffers)
        std::copy (channel.begin() + (input_offset - receptive_field), channel.begin() + input_offset, channel.begin());
    input_offset = receptive_field;
}
} // namespace nam
