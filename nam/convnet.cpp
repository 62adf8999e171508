#include "nam/convnet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "nam/json_int.h"

namespace nam::convnet
{
namespace
{
constexpr std::int64_t int_limit = std::numeric_limits<int>::max();
constexpr int kernel_size = 2;

// A value as the error messages print it (default stream format: -1, 1e-05, nan).
std::string number_text (float value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

[[noreturn]] void refuse_short_weights (std::uint64_t needed, std::size_t held)
{
    throw std::runtime_error ("Model weights ended early: the ConvNet needs at least " + std::to_string (needed)
                              + " weights but the file holds " + std::to_string (held) + ".");
}

// Counts the weights the stages and the head will read, so that a short file
// with huge sizes is refused before anything is allocated. Errors come in the
// order a front-to-back read would meet them: at a stage whose groups do not
// divide its channels the count stops, and building that stage reports it.
void check_weight_count (int in_channels, int out_channels, int channels, std::size_t stage_count, bool batchnorm,
                         int groups, std::size_t available)
{
    if (in_channels < 1 || out_channels < 1)
        return; // the base class refuses these with its own message
    std::uint64_t needed = 0;
    for (std::size_t stage = 0; stage < stage_count; ++stage)
    {
        const std::int64_t stage_in = stage == 0 ? in_channels : channels;
        if (stage_in % groups != 0 || channels % groups != 0)
            return;
        if (stage_in * channels > int_limit)
            throw std::invalid_argument ("ConvNet stage with " + std::to_string (stage_in) + " inputs and "
                                         + std::to_string (channels) + " channels is too large.");
        needed += static_cast<std::uint64_t> (kernel_size * (stage_in * channels / groups));
        needed += static_cast<std::uint64_t> (batchnorm ? 4 * static_cast<std::int64_t> (channels) + 1 : channels);
        if (needed > available)
            refuse_short_weights (needed, available);
    }
    if (static_cast<std::int64_t> (out_channels) * channels > int_limit)
        throw std::invalid_argument ("ConvNet output layer with " + std::to_string (out_channels) + " outputs and "
                                     + std::to_string (channels) + " channels is too large.");
    needed += static_cast<std::uint64_t> (out_channels) * static_cast<std::uint64_t> (channels + 1);
    if (needed > available)
        refuse_short_weights (needed, available);
}

// Runs before the base class is built, which needs the largest dilation and
// allocates the input history: a file is refused before anything is allocated.
int checked_receptive_field (int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                             bool batchnorm, int groups, std::size_t available_weights)
{
    if (dilations.empty())
        throw std::invalid_argument ("ConvNet needs at least one dilation.");
    if (channels < 1)
        throw std::invalid_argument ("ConvNet channels must be at least 1, got " + std::to_string (channels) + ".");
    if (groups < 1)
        throw std::invalid_argument ("ConvNet groups must be at least 1, got " + std::to_string (groups) + ".");
    std::int64_t warm_up = 1;
    // Each stage's convolution keeps 2 x dilation past columns of its inputs;
    // the dilations sum below 2^31 and channels are below 2^31, so the total
    // stays below 2^63.
    std::int64_t history = 0;
    for (std::size_t stage = 0; stage < dilations.size(); ++stage)
    {
        const int dilation = dilations[stage];
        if (dilation < 1)
            throw std::invalid_argument ("ConvNet dilations must be at least 1, got " + std::to_string (dilation) + ".");
        warm_up += dilation;
        if (warm_up > int_limit)
            throw std::invalid_argument ("ConvNet dilations are too large: their sum must fit a 32-bit integer.");
        history += 2 * static_cast<std::int64_t> (dilation) * (stage == 0 ? in_channels : channels);
    }
    check_weight_count (in_channels, out_channels, channels, dilations.size(), batchnorm, groups, available_weights);
    // Channel counts out of range are the base class's to refuse, with its own message.
    const bool channels_in_range = in_channels >= 1 && in_channels <= DSP::max_channels && out_channels >= 1
                                   && out_channels <= DSP::max_channels;
    if (channels_in_range && history > max_history_samples)
        throw std::invalid_argument ("ConvNet convolution histories are too large: together they would hold more than "
                                     + std::to_string (max_history_samples) + " past samples.");
    return *std::max_element (dilations.begin(), dilations.end());
}
} // namespace

void NormScaleShift::read (int channels, WeightCursor& weights)
{
    Eigen::VectorXf mean (channels), variance (channels), weight (channels), bias (channels);
    weights.read (mean.data(), static_cast<std::size_t> (channels));
    weights.read (variance.data(), static_cast<std::size_t> (channels));
    weights.read (weight.data(), static_cast<std::size_t> (channels));
    weights.read (bias.data(), static_cast<std::size_t> (channels));
    const float epsilon = weights.next();

    scale.resize (channels);
    shift.resize (channels);
    for (int c = 0; c < channels; ++c)
    {
        // A variance that is not positive has no square root: the scale would be
        // NaN and every sample through this channel with it.
        const float spread = epsilon + variance[c];
        if (! (spread > 0.0f) || ! std::isfinite (spread))
            throw std::runtime_error ("ConvNet batch norm variance must be positive: variance + epsilon is " + number_text (spread)
                                      + " in channel " + std::to_string (c) + ".");
        scale[c] = weight[c] / std::sqrt (spread);
        shift[c] = bias[c] - mean[c] * scale[c];
        if (! std::isfinite (scale[c]) || ! std::isfinite (shift[c]))
            throw std::runtime_error ("ConvNet batch norm of channel " + std::to_string (c) + " folds to a scale or shift beyond float range.");
    }
}

void NormScaleShift::apply (Eigen::MatrixXf& block, int num_frames) const noexcept
{
    auto columns = block.leftCols (num_frames).array();
    columns.colwise() *= scale.array();
    columns.colwise() += shift.array();
}

ConvNetStage::ConvNetStage (int in_channels, int channels, int dilation, bool batchnorm_,
                            const activations::ActivationConfig& activation_config, int groups, WeightCursor& weights)
    : batchnorm (batchnorm_)
{
    // Batch normalisation carries its own shift, so the convolution has a bias only without it.
    conv.set_size_and_weights (in_channels, channels, kernel_size, dilation, ! batchnorm, groups, weights);
    if (batchnorm)
        norm.read (channels, weights);
    activation = activations::get_shared_activation (activation_config);
    if (activation == nullptr)
        throw std::runtime_error ("ConvNet activation could not be created.");
}

void ConvNetStage::set_max_buffer_size (int size)
{
    conv.set_max_buffer_size (size);
    stage_output.setZero (conv.get_out_channels(), size);
}

void ConvNetStage::process (const ConstMatrixView& input, int num_frames)
{
    conv.process (input, num_frames);
    stage_output.leftCols (num_frames) = conv.get_output().leftCols (num_frames);
    if (batchnorm)
        norm.apply (stage_output, num_frames);
    // Column-major: the first num_frames columns are one contiguous run.
    activation->apply (stage_output.data(), static_cast<long> (stage_output.rows()) * num_frames);
}

ConvNet::ConvNet (int in_channels_, int out_channels_, int channels, const std::vector<int>& dilations, bool batchnorm,
                  const activations::ActivationConfig& activation, WeightCursor& weights, double expected_sample_rate_,
                  int groups)
    : Buffer (in_channels_, out_channels_,
              checked_receptive_field (in_channels_, out_channels_, channels, dilations, batchnorm, groups, weights.remaining()),
              expected_sample_rate_)
{

    stages.reserve (dilations.size());
    for (std::size_t i = 0; i < dilations.size(); ++i)
        stages.emplace_back (i == 0 ? in_channels : channels, channels, dilations[i], batchnorm, activation, groups, weights);

    output_layer.weight.resize (out_channels, channels);
    for (int row = 0; row < out_channels; ++row)
        for (int column = 0; column < channels; ++column)
            output_layer.weight (row, column) = weights.next();
    output_layer.bias.resize (out_channels);
    weights.read (output_layer.bias.data(), static_cast<std::size_t> (out_channels));

    if (! weights.atEnd())
        throw std::runtime_error ("Didn't touch all the weights when initializing ConvNet");

    warm_up_count = 1;
    for (int dilation : dilations)
        warm_up_count += dilation; // checked_receptive_field made sure the sum fits
}

void ConvNet::set_max_buffer_size (int size)
{
    // Buffers grow first and the size is stored last, so a size that cannot be
    // had leaves the model running at the previous one.
    size_input_and_output_buffers (size);
    block_input.setZero (in_channels, size);
    for (auto& stage : stages)
        stage.set_max_buffer_size (size);
    head_output.setZero (out_channels, size);
    aligned_output.setZero (stages.back().get_channels(), size);
    DSP::set_max_buffer_size (size);
}

void ConvNet::append_input (double** input, int num_frames)
{
    Buffer::append_input (input, num_frames);
    // Only the block's own columns are ever read back, so one block of room is
    // enough; as long as the input history, a wide model would hold channels x
    // (32 x block) floats of scratch, gigabytes for a file of a few kilobytes.
    const auto rows = static_cast<Eigen::Index> (stages.back().get_channels());
    const auto columns = static_cast<Eigen::Index> (std::max (max_buffer_size, num_frames));
    if (aligned_output.rows() != rows || aligned_output.cols() < columns)
        aligned_output.setZero (rows, columns);
}

void ConvNet::process_block (double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (max_buffer_size < 1 || num_frames > max_buffer_size)
    {
        // Splits into blocks the buffers were sized for (silence before the first Reset).
        process_in_pieces (input, output, num_frames);
        return;
    }

    append_input (input, num_frames);

    for (int c = 0; c < in_channels; ++c)
    {
        const float* history = input_buffers[static_cast<std::size_t> (c)].data() + input_offset;
        // A non-finite sample would spoil every output within the receptive field: it enters as silence.
        for (int t = 0; t < num_frames; ++t)
            block_input (c, t) = std::isfinite (history[t]) ? history[t] : 0.0f;
    }

    stages.front().process (block_input, num_frames);
    for (std::size_t i = 1; i < stages.size(); ++i)
        stages[i].process (stages[i - 1].get_output(), num_frames);

    auto aligned = aligned_output.leftCols (num_frames);
    aligned = stages.back().get_output().leftCols (num_frames);

    auto head = head_output.leftCols (num_frames);
    head.noalias() = output_layer.weight * aligned;
    head.colwise() += output_layer.bias;

    for (int k = 0; k < out_channels; ++k)
        for (int t = 0; t < num_frames; ++t)
            output[k][t] = static_cast<double> (head (k, t));

    advance_input (num_frames);
}

std::unique_ptr<DSP> ConvNetConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    WeightCursor cursor (weights);
    return std::make_unique<ConvNet> (in_channels, out_channels, channels, dilations, batchnorm, activation, cursor,
                                      expected_sample_rate, groups);
}

std::unique_ptr<ConvNetConfig> parse_config_json (const nlohmann::json& config)
{
    auto result = std::make_unique<ConvNetConfig>();
    auto required = [&config] (const char* key)
    {
        const auto found = find_config_key (config, key);
        if (found == config.end())
            throw std::runtime_error (std::string ("ConvNet config is missing \"") + key + "\".");
        return found;
    };

    result->channels = read_required_int (config, "channels", "ConvNet");

    const auto dilations = required ("dilations");
    if (! dilations->is_array())
        (void) dilations->get<std::vector<int>>(); // the library's "type must be array" error
    for (const auto& dilation : *dilations)
        result->dilations.push_back (json_to_int (dilation, "ConvNet dilation"));

    result->batchnorm = required ("batchnorm")->get<bool>();
    result->activation = activations::activation_config_from_json (*required ("activation"));

    result->groups = read_optional_int (config, "groups", 1, "ConvNet");
    result->in_channels = read_optional_int (config, "in_channels", 1, "ConvNet");
    result->out_channels = read_optional_int (config, "out_channels", 1, "ConvNet");
    return result;
}

namespace
{
const ParserRegistration registration ("ConvNet", [] (const nlohmann::json& config, double) -> std::unique_ptr<ModelConfig>
                                       { return parse_config_json (config); });
} // namespace
} // namespace nam::convnet
