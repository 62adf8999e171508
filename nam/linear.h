#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/linear_dispatch.h"
#include "nam/partitioned_convolver.h"

namespace nam
{
// A finite impulse response model: one or more responses from the file, with
// optional output biases. The one architecture that follows the processing
// rate itself: Reset at another rate than the training rate resamples the
// responses (always from the training ones).
//
// Channel layouts: equal counts share one response across every channel; one
// input fans out through one response per output; several inputs are each
// filtered by their own response and summed into the one output.
class Linear : public Buffer
{
public:
    // weights: response 0, response 1, ... (receptive_field taps each, tap k
    // multiplies the input k samples ago), then the stored biases when has_bias.
    Linear (int in_channels, int out_channels, int receptive_field, bool has_bias, const std::vector<float>& weights,
            double expected_sample_rate, linear::LinearImplementation implementation);
    ~Linear() override;

    // Clears the history and the convolver's state; runs no samples.
    void warm_up() override;
    void process_block (double** input, double** output, int num_frames) override;
    bool adapts_to_sample_rate() const override;
    int warm_up_sample_count() override { return receptive_field; }
    // Validates everything, resamples from the training responses, and only then
    // changes the model: a refused Reset leaves it as it was.
    void Reset (double sample_rate, int max_buffer_size) override;
    // Sizes the history for blocks up to size frames (0 allowed) and rebuilds the convolver.
    void set_max_buffer_size (int size) override;

    // 1 direct, 2 partitioned FFT.
    std::int32_t get_active_implementation() const noexcept { return active_implementation; }
    linear::LinearImplementation get_implementation() const noexcept { return implementation; }
    const PartitionedConvolver* get_convolver() const noexcept { return convolver.get(); }
    const std::vector<std::vector<float>>& get_impulse_responses() const noexcept { return impulse_responses; }
    const std::vector<std::vector<float>>& get_training_impulse_responses() const noexcept { return training_impulse_responses; }
    const std::vector<float>& get_bias() const noexcept { return bias; }

private:
    int branch_count() const noexcept { return std::max (in_channels, out_channels); }
    int input_of_branch (int branch) const noexcept { return in_channels == 1 ? 0 : branch; }
    int output_of_branch (int branch) const noexcept { return out_channels == 1 ? 0 : branch; }
    int response_of_branch (int branch) const noexcept { return impulse_responses.size() == 1 ? 0 : branch; }

    void rebuild_direct_kernels();
    void choose_implementation();
    void build_fft_convolver();
    void fill_bias (double** output, int num_frames) const noexcept;
    void process_direct (double** input, double** output, int num_frames);
    void process_fft (double** input, double** output, int num_frames);

    std::vector<Eigen::VectorXf> direct_kernels; // processing responses reversed
    std::vector<Eigen::VectorXf> head_kernels;   // first head_length taps reversed, for the convolver
    std::vector<float> bias;                     // per output channel
    std::vector<std::vector<float>> training_impulse_responses;
    std::vector<std::vector<float>> impulse_responses; // at the processing rate
    linear::LinearImplementation implementation;
    std::int32_t active_implementation = 1;
    std::unique_ptr<PartitionedConvolver> convolver;
};

namespace linear
{
class LinearConfig : public ModelConfig
{
public:
    LinearConfig (int receptive_field, bool bias, int in_channels, int out_channels, LinearImplementation implementation);
    ~LinearConfig() override;

    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    std::int32_t receptive_field;
    bool bias;
    std::int32_t in_channels;
    std::int32_t out_channels;
    LinearImplementation implementation;
};

// Reads "receptive_field", "bias", "in_channels", "out_channels" and
// "implementation"; registered as "Linear".
std::unique_ptr<LinearConfig> parse_linear_config (const nlohmann::json& config);

// "auto"; "direct", "legacy", "old"; "fft", "partitioned_fft", "partitioned-fft",
// in any letter case.
LinearImplementation parse_linear_implementation (const std::string& name);

// Catmull-Rom resampling of a response from the training rate to the
// processing rate, scaled by training / processing so the overall gain stays.
std::vector<float> resample_impulse_response (const std::vector<float>& response, double training_rate, double processing_rate);
} // namespace linear
} // namespace nam
