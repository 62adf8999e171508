#pragma once

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "nam/conv.h"
#include "nam/dsp.h"
#include "nam/weights.h"

namespace nam::convnet
{
// Batch normalisation folded into one scale and shift per channel.
struct NormScaleShift
{
    Eigen::VectorXf scale;
    Eigen::VectorXf shift;

    // Reads channels running means, running variances, weights and biases, then one epsilon.
    void read (int channels, WeightCursor& weights);

    // x -> x * scale + shift, per row (channel), on the first num_frames columns.
    void apply (Eigen::MatrixXf& block, int num_frames) const noexcept;
};

// One stage: a two-tap dilated convolution, batch normalisation or a bias, and
// an activation.
class ConvNetStage
{
public:
    ConvNetStage (int in_channels, int channels, int dilation, bool batchnorm,
                  const activations::ActivationConfig& activation, int groups, WeightCursor& weights);

    void set_max_buffer_size (int size);

    // The stage's result lands in the first num_frames columns of get_output().
    void process (const ConstMatrixView& input, int num_frames);

    const Eigen::MatrixXf& get_output() const noexcept { return stage_output; }
    int get_channels() const noexcept { return conv.get_out_channels(); }

private:
    DilatedConv conv;
    NormScaleShift norm;
    bool batchnorm;
    std::shared_ptr<activations::Activation> activation;
    Eigen::MatrixXf stage_output;
};

struct ConvNetOutputLayer
{
    Eigen::MatrixXf weight; // out_channels x channels
    Eigen::VectorXf bias;   // out_channels
};

// A chain of dilated two-tap convolution stages followed by a linear output
// layer. Each stage keeps the history its dilation needs, so blocks of any
// size up to the maximum follow one another seamlessly.
class ConvNet : public Buffer
{
public:
    // Throws std::invalid_argument for shapes that make no model (no dilations,
    // sizes below 1, sizes beyond 32-bit arithmetic), std::runtime_error when
    // groups do not divide the channel counts or the weights run out or are
    // left over.
    ConvNet (int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
             const activations::ActivationConfig& activation, WeightCursor& weights, double expected_sample_rate,
             int groups = 1);

    // A block longer than the maximum is run in pieces.
    void process_block (double** input, double** output, int num_frames) override;
    int warm_up_sample_count() override { return warm_up_count; }
    void set_max_buffer_size (int size) override;
    void append_input (double** input, int num_frames) override;

    int get_num_stages() const noexcept { return static_cast<int> (stages.size()); }

private:
    std::vector<ConvNetStage> stages;
    // The last stage's output for the current block (channels x max block).
    Eigen::MatrixXf aligned_output;
    Eigen::MatrixXf head_output;
    // The block's input gathered from the history, in_channels x max block.
    Eigen::MatrixXf block_input;
    ConvNetOutputLayer output_layer;
    int warm_up_count = 0;
};

class ConvNetConfig : public ModelConfig
{
public:
    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
};

// Reads "channels", "dilations", "batchnorm", "activation" (required) and
// "groups", "in_channels", "out_channels" (default 1).
std::unique_ptr<ConvNetConfig> parse_config_json (const nlohmann::json& config);
} // namespace nam::convnet
