/*
 * Convolves each branch's input with a long impulse response at zero latency: the first
 * head_length taps are a direct dot product, and the rest are split into frequency-domain stages
 * whose block sizes double up to the dispatch row's largest block. The constructor plans the
 * stages and transforms every response partition once. For each frame, process_branch advances
 * every stage's pending spectral work, reads and clears the branch's output ring slot, adds the
 * head, and pushes the sample into every stage. A stage that completes a block transforms it,
 * multiplies it against its partitions over later calls, and overlap-adds the inverse transform
 * into the ring. process_branch must run for every branch before finish_block moves the shared
 * counter.
 */
#include "nam/partitioned_convolver.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <Eigen/Core>

#include "nam/linear_dispatch.h"

namespace nam
{
namespace
{
using Complex = std::complex<float>;
using ComplexArrayMap = Eigen::Map<Eigen::ArrayXcf>;
using ConstComplexArrayMap = Eigen::Map<const Eigen::ArrayXcf>;

// Responses this long keep the first stage at up to 3 partitions and every
// later one at up to 2, which gives each non-immediate stage an offset of at
// least twice its block: its spread-out work then lands before it is read.
constexpr std::int64_t first_stage_partitions = 3;
constexpr std::int64_t later_stage_partitions = 2;

// Gives a result in [0, divisor) for a positive divisor, where % keeps the sign of value. A later
// stage's first block_start is negative because it starts half a block in, so -64 with divisor
// 1024 must give 960.
std::int64_t positive_modulo (std::int64_t value, std::int64_t divisor) noexcept
{
    const auto remainder = value % divisor;
    return remainder < 0 ? remainder + divisor : remainder;
}
} // namespace

// head_length is clamped to 0..response.size(), so a negative or overlong value gives an empty or
// a whole reversed response. The reverse range yields taps length-1 down to 0, so {a, b, c, d}
// with 2 gives {b, a}, and a forward dot product over the oldest-to-newest window applies tap 0 to
// the newest sample.
std::vector<float> make_head_kernel (const std::vector<float>& response, int head_length)
{
    const auto length = std::clamp<std::size_t> (static_cast<std::size_t> (std::max (head_length, 0)), 0, response.size());
    return std::vector<float> (response.rend() - static_cast<std::ptrdiff_t> (length), response.rend());
}

PartitionedConvolver::PartitionedConvolver (const std::vector<std::vector<float>>& responses, int receptive_field, int branch_count)
{
    const std::int64_t length = receptive_field;
    if (length < 0 || length > linear::max_linear_taps)
        throw std::length_error ("Partitioned convolver response length " + std::to_string (length) + " is outside 0 to "
                                 + std::to_string (linear::max_linear_taps));
    if (branch_count < 1 || responses.empty() || (responses.size() != 1 && responses.size() != static_cast<std::size_t> (branch_count)))
        throw std::invalid_argument ("Partitioned convolver needs one response or one per branch");
    for (const auto& response : responses)
        if (static_cast<std::int64_t> (response.size()) < length)
            throw std::invalid_argument ("Partitioned convolver response is shorter than its receptive field");

    branch_responses.resize (static_cast<std::size_t> (branch_count));
    for (int c = 0; c < branch_count; ++c)
        branch_responses[static_cast<std::size_t> (c)] = responses.size() == 1 ? 0 : c;

    // The row for this length supplies the head block and the largest block any stage may grow to;
    // the head is never longer than the response.
    const auto& row = linear::find_linear_dispatch_entry (length);
    head_length = static_cast<std::int32_t> (std::min<std::int64_t> (row.first_block, length));

    std::int64_t covered = head_length;
    std::int64_t block = head_length;
    std::int64_t largest_block = head_length;
    std::vector<float> padded;
    // Each pass adds one stage where the previous one stopped. For length 1000, head 64 and
    // largest block 256: stage 0 has block 64 and min(15, 3) = 3 partitions, covering to 256.
    // Stage 1 has block 128 and min(6, 2) = 2 partitions, covering to 512. Stage 2 is at the
    // largest block, so it takes all ceil(488 / 256) = 2 partitions and reaches 1024, past the
    // end.
    while (covered < length)
    {
        const bool first = stages.empty();
        const auto needed = (length - covered + block - 1) / block;
        // Only a stage at the largest block takes every remaining partition, since its block
        // cannot grow; such a stage always ends the loop.
        const auto partitions = first ? std::min (needed, first_stage_partitions)
                                      : (block == row.largest_block ? needed : std::min (needed, later_stage_partitions));

        auto& stage = stages.emplace_back();
        // With HalfSpectrum, the forward transform of 2b real samples yields only the b + 1
        // non-negative bins, which is where bin_count comes from.
        stage.fft.SetFlag (Eigen::FFT<float>::HalfSpectrum);
        stage.offset = static_cast<std::int32_t> (covered);
        stage.block_size = static_cast<std::int32_t> (block);
        stage.fft_size = static_cast<std::int32_t> (2 * block);
        stage.bin_count = static_cast<std::int32_t> (block + 1);
        stage.partition_count = static_cast<std::int32_t> (partitions);
        stage.immediate = first;

        const auto bins = static_cast<std::size_t> (stage.bin_count);
        padded.assign (static_cast<std::size_t> (stage.fft_size), 0.0f);
        stage.ir_spectra.resize (responses.size());
        for (std::size_t r = 0; r < responses.size(); ++r)
        {
            auto& spectra = stage.ir_spectra[r];
            spectra.assign (bins * static_cast<std::size_t> (partitions), Complex {});
            for (std::int64_t j = 0; j < partitions; ++j)
            {
                std::fill (padded.begin(), padded.end(), 0.0f);
                const auto start = covered + j * block;
                // The final partition may hold fewer than b taps. The rest of the buffer,
                // including its whole second half, stays zero, so each product is a linear rather
                // than a circular convolution.
                const auto count = std::min (block, length - start);
                if (count > 0)
                    std::copy_n (responses[r].begin() + start, count, padded.begin());
                stage.fft.fwd (spectra.data() + static_cast<std::size_t> (j) * bins, padded.data(), stage.fft_size);
            }
        }

        // Each branch gets its own input state in every stage; branches share the stage's response
        // spectra only through branch_responses.
        stage.channels.resize (static_cast<std::size_t> (branch_count));
        for (auto& channel : stage.channels)
        {
            channel.input_block.assign (static_cast<std::size_t> (stage.fft_size), 0.0f);
            channel.input_spectra.assign (bins * static_cast<std::size_t> (partitions), Complex {});
            channel.accumulator.assign (bins, Complex {});
            channel.output_block.assign (static_cast<std::size_t> (stage.fft_size), 0.0f);
        }

        largest_block = std::max (largest_block, block);
        covered += block * partitions;
        if (block < row.largest_block)
            block = std::min<std::int64_t> (row.largest_block, 2 * block);
    }

    // A zero-length response still gets a ring, so the read position is defined.
    ring_size = static_cast<std::int32_t> (4 * std::max<std::int64_t> (largest_block, 1));
    output_rings.assign (static_cast<std::size_t> (branch_count), std::vector<float> (static_cast<std::size_t> (ring_size), 0.0f));

    // Transform once each way at every stage's size, so the plans, twiddles and
    // scratch buffers exist before audio runs.
    std::vector<Complex> spectrum;
    for (auto& stage : stages)
    {
        padded.assign (static_cast<std::size_t> (stage.fft_size), 0.0f);
        spectrum.assign (static_cast<std::size_t> (stage.bin_count), Complex {});
        stage.fft.fwd (spectrum.data(), padded.data(), stage.fft_size);
        stage.fft.inv (padded.data(), spectrum.data(), stage.fft_size);
    }

    clear_state();
}

void PartitionedConvolver::clear_state() noexcept
{
    sample_counter = 0;
    for (auto& ring : output_rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    for (auto& stage : stages)
    {
        for (auto& channel : stage.channels)
        {
            std::fill (channel.input_block.begin(), channel.input_block.end(), 0.0f);
            std::fill (channel.input_spectra.begin(), channel.input_spectra.end(), Complex {});
            std::fill (channel.accumulator.begin(), channel.accumulator.end(), Complex {});
            std::fill (channel.output_block.begin(), channel.output_block.end(), 0.0f);
            // Later stages start half a block in, so their blocks complete on
            // other samples than the first stage's and the transforms spread out.
            channel.fill_position = stage.immediate ? 0 : stage.block_size / 2;
            channel.next_spectrum = 0;
            channel.newest_spectrum = 0;
            channel.units_done = 0;
            channel.calls_left = 0;
            channel.block_start = 0;
            channel.work_pending = false;
        }
    }
}

void PartitionedConvolver::process_branch (int branch, const float* head_kernel, const float* input, double* output, int num_frames) noexcept
{
    auto& ring = output_rings[static_cast<std::size_t> (branch)];
    const auto stage_count = static_cast<int> (stages.size());
    // counter is local, and every branch starts from the shared sample_counter, so all branches
    // see the same times for the same frames until finish_block advances it.
    auto ring_position = static_cast<std::int32_t> (sample_counter % ring_size);
    std::int64_t counter = sample_counter;

    const Eigen::Map<const Eigen::VectorXf> kernel (head_kernel, head_length);
    for (int i = 0; i < num_frames; ++i, ++counter)
    {
        // A later stage's last slice runs b frames after its block completed. That is still before
        // the first sample it writes, which lies at least 2b past the block start.
        for (int s = 0; s < stage_count; ++s)
            advance_stage_work (s, branch);

        // This slot holds every stage's overlap-added contribution to the current sample. Clearing
        // it after reading frees it for the sample ring_size later.
        const float from_stages = ring[static_cast<std::size_t> (ring_position)];
        ring[static_cast<std::size_t> (ring_position)] = 0.0f;
        if (++ring_position == ring_size)
            ring_position = 0;

        float head = 0.0f;
        if (head_length > 0)
            head = kernel.dot (Eigen::Map<const Eigen::VectorXf> (input + i - (head_length - 1), head_length));

        output[i] = (static_cast<double> (head) + output[i]) + static_cast<double> (from_stages);

        // Pushing after the read keeps this sample's own stage output out of this frame. The first
        // stage's offset equals its block, so its earliest output lands at block_start + b =
        // counter + 1, the next sample.
        for (int s = 0; s < stage_count; ++s)
            push_sample (s, branch, input[i], counter);
    }
}

void PartitionedConvolver::push_sample (int stage_index, int branch, float sample, std::int64_t counter) noexcept
{
    auto& stage = stages[static_cast<std::size_t> (stage_index)];
    auto& channel = stage.channels[static_cast<std::size_t> (branch)];
    channel.input_block[static_cast<std::size_t> (channel.fill_position++)] = sample;
    if (channel.fill_position < stage.block_size)
        return;

    // The finished block goes into the next slot of the spectrum ring and becomes the newest. This
    // overwrites the spectrum from partition_count blocks ago, which no partition uses any longer.
    const auto bins = static_cast<std::size_t> (stage.bin_count);
    channel.newest_spectrum = channel.next_spectrum;
    stage.fft.fwd (channel.input_spectra.data() + static_cast<std::size_t> (channel.newest_spectrum) * bins,
                   channel.input_block.data(), stage.fft_size);
    std::fill (channel.accumulator.begin(), channel.accumulator.end(), Complex {});
    channel.units_done = 0;
    if (++channel.next_spectrum == stage.partition_count)
        channel.next_spectrum = 0;
    // The first stage must finish now (its output is due next sample); later
    // ones have a whole block period before their first output sample is read.
    channel.calls_left = stage.immediate ? 1 : stage.block_size;
    // The block's last sample was pushed at counter, so its first sample is b - 1 frames earlier.
    channel.block_start = counter - stage.block_size + 1;
    channel.work_pending = true;
    // Only the first b samples are cleared. The second half is zeroed at allocation and never
    // written, which keeps the zero padding.
    std::fill_n (channel.input_block.begin(), stage.block_size, 0.0f);
    if (stage.immediate)
        advance_stage_work (stage_index, branch);
    channel.fill_position = 0;
}

void PartitionedConvolver::advance_stage_work (int stage_index, int branch) noexcept
{
    auto& stage = stages[static_cast<std::size_t> (stage_index)];
    auto& channel = stage.channels[static_cast<std::size_t> (branch)];
    if (! channel.work_pending)
        return;

    const auto bins = static_cast<std::uint64_t> (stage.bin_count);
    const auto total = bins * static_cast<std::uint64_t> (stage.partition_count);
    // end adds the ceiling of the remaining units over the calls left, so the slices even out and
    // the call with calls_left 1 finishes everything. For example, b = 128 with 129 bins and 2
    // partitions gives 258 units, 3 of them on the first call. The max keeps the divisor at least
    // 1.
    const auto calls = static_cast<std::uint64_t> (std::max (channel.calls_left, 1));
    const auto end = channel.units_done + (total - channel.units_done + calls - 1) / calls;
    const auto& ir = stage.ir_spectra[static_cast<std::size_t> (branch_responses[static_cast<std::size_t> (branch)])];

    // Units run partition by partition, all bins of one before the next; a
    // slice may start and end inside a partition.
    auto unit = channel.units_done;
    while (unit < end)
    {
        const auto partition = unit / bins;
        const auto bin = unit % bins;
        const auto count = std::min (bins - bin, end - unit);
        // Partition p pairs with the spectrum p blocks older than the newest, wrapping through the
        // ring: with 3 partitions and newest 0, partition 2 uses slot 1.
        auto slot = channel.newest_spectrum - static_cast<std::int32_t> (partition);
        if (slot < 0)
            slot += stage.partition_count;
        ComplexArrayMap accumulator (channel.accumulator.data() + bin, static_cast<Eigen::Index> (count));
        accumulator += ConstComplexArrayMap (channel.input_spectra.data() + static_cast<std::uint64_t> (slot) * bins + bin,
                                             static_cast<Eigen::Index> (count))
                       * ConstComplexArrayMap (ir.data() + partition * bins + bin, static_cast<Eigen::Index> (count));
        unit += count;
    }
    channel.units_done = unit;
    channel.calls_left -= 1;
    if (unit < total)
        return;

    // The spectrum is transformed back only once every unit is done, so output_block holds the
    // block's whole contribution.
    stage.fft.inv (channel.output_block.data(), channel.accumulator.data(), stage.fft_size);
    auto& ring = output_rings[static_cast<std::size_t> (branch)];
    // The result starts at the block's first sample time plus the stage's tap offset, and it
    // overlap-adds onto what earlier blocks and other stages left in those slots.
    auto position = static_cast<std::size_t> (positive_modulo (channel.block_start + stage.offset, ring_size));
    // The last of the 2b samples is always 0 (a linear convolution of two
    // b-sample blocks is 2b - 1 long).
    for (std::int32_t i = 0; i < stage.fft_size - 1; ++i)
    {
        ring[position] += channel.output_block[static_cast<std::size_t> (i)];
        if (++position == ring.size())
            position = 0;
    }
    channel.work_pending = false;
}
} // namespace nam
