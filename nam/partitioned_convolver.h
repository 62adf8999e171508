#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include <unsupported/Eigen/FFT>

namespace nam
{
// One branch's running state in one stage of the partitioned convolver.
struct StageChannel
{
    std::vector<float> input_block;                   // fft_size: the block being filled, then b zeros
    std::vector<std::complex<float>> input_spectra;   // partition_count x bin_count: ring of recent block spectra
    std::vector<std::complex<float>> accumulator;     // bin_count: the pending block's output spectrum
    std::vector<float> output_block;                  // fft_size: inverse transform of the accumulator
    std::int32_t fill_position = 0;
    std::int32_t next_spectrum = 0;
    std::int32_t newest_spectrum = 0;
    std::uint64_t units_done = 0;
    std::int32_t calls_left = 0;
    std::int64_t block_start = 0;
    bool work_pending = false;
};

// A run of equal-sized partitions of the impulse responses, convolved in the
// frequency domain with blocks of block_size samples.
struct ConvolverStage
{
    Eigen::FFT<float> fft;
    std::int32_t offset = 0;
    std::int32_t block_size = 0;
    std::int32_t fft_size = 0;
    std::int32_t bin_count = 0;
    std::int32_t partition_count = 0;
    bool immediate = false;
    // Per response: partition_count x bin_count spectra of the zero-padded partitions.
    std::vector<std::vector<std::complex<float>>> ir_spectra;
    std::vector<StageChannel> channels; // one per branch
};

// Zero-latency, non-uniformly partitioned convolution. The first head_length
// taps are convolved directly by the caller's head kernel; the rest is cut
// into stages whose blocks double in size, and the spectral work of every
// stage but the first is spread evenly over its block period so the cost per
// sample stays level. Everything is allocated and every FFT plan is made in
// the constructor: processing allocates nothing.
class PartitionedConvolver
{
public:
    // responses: one or branch_count responses of at least receptive_field taps
    // each; branch c uses response 0 when there is one, else response c.
    PartitionedConvolver (const std::vector<std::vector<float>>& responses, int receptive_field, int branch_count);

    // Adds branch c's output for num_frames frames to output:
    // output[i] = (head + output[i]) + stage contributions. input[i] is frame
    // i's current sample, and head_length - 1 past samples must precede input[0].
    // head_kernel holds the branch response's first head_length taps reversed.
    // Call it for every branch, then finish_block once.
    void process_branch (int branch, const float* head_kernel, const float* input, double* output, int num_frames) noexcept;
    // Moves the sample counter past a block processed for every branch.
    void finish_block (int num_frames) noexcept { sample_counter += num_frames; }

    // One slice of a stage's pending spectral work for one branch.
    void advance_stage_work (int stage, int branch) noexcept;

    // Back to the state of a convolver that has only seen silence; keeps the
    // stages, response spectra and FFT plans.
    void clear_state() noexcept;

    std::int32_t get_head_length() const noexcept { return head_length; }
    std::int32_t get_ring_size() const noexcept { return ring_size; }
    std::int64_t get_sample_counter() const noexcept { return sample_counter; }
    const std::vector<ConvolverStage>& get_stages() const noexcept { return stages; }

private:
    void push_sample (int stage, int branch, float sample, std::int64_t counter) noexcept;

    std::int32_t head_length = 0;
    std::int32_t ring_size = 0;
    std::int64_t sample_counter = 0;
    std::vector<ConvolverStage> stages;
    std::vector<std::vector<float>> output_rings; // per branch; slot t mod ring_size is output sample t
    std::vector<std::int32_t> branch_responses;   // response index per branch
};

// The first head_length taps of a response, reversed, for the direct head.
std::vector<float> make_head_kernel (const std::vector<float>& response, int head_length);
} // namespace nam
