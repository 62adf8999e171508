#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "nam/activations.h"
#include "nam/channel_block.h"
#include "nam/channel_history.h"
#include "nam/conv.h"
#include "nam/wavenet_packed_product.h"
#include "nam/weights.h"

namespace nam::wavenet
{
// A writable block of a float matrix with contiguous columns (a whole matrix,
// a column range, a row range).
using MatrixBlock = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

enum class GatingMode
{
    none = 0,
    gated = 1,
    blended = 2
};

// Where a condition signal scales (and shifts) a signal inside a layer.
struct FiLMParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

// Everything one residual layer needs to know about its shape.
struct LayerParams
{
    int condition_size = 1;
    int channels = 1;
    int bottleneck = 1;
    int kernel_size = 1;
    int dilation = 1;
    ActivationConfig activation;
    GatingMode gating_mode = GatingMode::none;
    int groups_input = 1;
    int groups_input_mixin = 1;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    ActivationConfig secondary_activation { ActivationType::Sigmoid };
    FiLMParams conv_pre_film;
    FiLMParams conv_post_film;
    FiLMParams input_mixin_pre_film;
    FiLMParams input_mixin_post_film;
    FiLMParams activation_pre_film;
    FiLMParams activation_post_film;
    FiLMParams layer1x1_post_film;
    FiLMParams head1x1_post_film;
};

//==============================================================================
// Feature-wise modulation: a 1x1 convolution of the condition gives a scale
// (and, with shift, an offset) per row and frame of the modulated signal.
class FiLM
{
public:
    FiLM (int condition_size, int dim, bool shift, int groups);

    void set_max_buffer_size (int size);
    void set_weights (WeightCursor& weights) { conv.set_weights (weights); }

    // output = scale x input (+ shift), over the first num_frames columns.
    void process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);
    // The same, written back over `block`.
    void process_in_place (MatrixBlock block, const ConstMatrixView& condition, int num_frames);

    const Eigen::MatrixXf& get_output() const noexcept { return output; }
    int get_dim() const noexcept { return dim; }
    bool has_shift() const noexcept { return shift; }

private:
    PointwiseConv conv;
    Eigen::MatrixXf output;
    int dim;
    bool shift;
};

//==============================================================================
// The two-half activations: the top C rows go through the primary activation,
// the bottom C rows through the secondary one (the gate), and C rows come out.
// Both halves are copied into scratch blocks first, so the output may be the
// input's top rows and each activation runs over a whole block at once.
class GatingActivation
{
public:
    // Throws std::invalid_argument for channels below 1.
    GatingActivation (std::shared_ptr<activations::Activation> primary, std::shared_ptr<activations::Activation> secondary,
                      int channels);

    void set_max_buffer_size (int size);

    // output = primary(top) x secondary(bottom).
    void apply (const ConstMatrixView& input, MatrixBlock output);

private:
    std::shared_ptr<activations::Activation> primary, secondary;
    int channels;
    Eigen::MatrixXf first, second;
};

class BlendingActivation
{
public:
    // Throws std::invalid_argument for channels below 1.
    BlendingActivation (std::shared_ptr<activations::Activation> primary,
                        std::shared_ptr<activations::Activation> secondary, int channels);

    void set_max_buffer_size (int size);

    // output = primary(a) x g + a x (1 - g), a = top, g = secondary(bottom).
    void apply (const ConstMatrixView& input, MatrixBlock output);

private:
    std::shared_ptr<activations::Activation> primary, secondary;
    int channels;
    Eigen::MatrixXf original, activated, gate;
};

//==============================================================================
// One residual layer: dilated convolution plus the condition's input mixin,
// an activation (plain, gated or blended), then an optional 1x1 back to the
// residual stream and an optional 1x1 to the head.
class Layer
{
public:
    // Throws std::invalid_argument / std::runtime_error for inconsistent shapes.
    explicit Layer (const LayerParams& params);

    Layer (Layer&&) noexcept = default;
    Layer& operator= (Layer&&) noexcept = default;

    void set_max_buffer_size (int size);
    void set_weights (WeightCursor& weights);

    // input: channels x num_frames; condition: condition_size x num_frames.
    // Given the layer array's head sum (head width x max block), the layer may
    // add its head output into it as it computes it: returns true when it did.
    bool process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames,
                  Eigen::MatrixXf* head_sum = nullptr);

    // A chain of such layers keeps its signals channel by channel (each
    // row's frames side by side) and passes each block straight from one
    // layer's product into the next layer's history, with no copy between
    // them. Call use_channel_layout() before sizing; then the layer array
    // writes a layer's input at channel_input() (rows channel_input_stride()
    // apart) and runs process_channels(), never process(): such a layer sizes
    // only what process_channels() reads.
    bool takes_input_in_place() const noexcept { return fused_head_sum && fused_layer1x1 && ! conv_pre_film; }
    void use_channel_layout() noexcept { channel_layout = true; }
    // Makes room for num_frames input frames; returns where row 0's first goes.
    float* channel_input (int num_frames) noexcept { return channel_history.prepare (num_frames); }
    long channel_input_stride() const noexcept { return channel_history.stride(); }
    // Runs the layer on the input stored at channel_input(), reading the
    // condition's rows (condition_size pointers to the block's first frame):
    // its residual output goes to `residual` (rows residual_stride apart),
    // its head output is added into head_sum (rows head_sum_stride apart).
    void process_channels (const float* const* condition, int num_frames, float* residual, long residual_stride,
                           float* head_sum, long head_sum_stride) noexcept;

    const Eigen::MatrixXf& get_residual_output() const noexcept { return residual_out; }
    // The block the layer array sums into its head: `hidden` when the head is
    // read straight from it, else `head_out`.
    const Eigen::MatrixXf& get_head_output() const noexcept { return head_from_hidden ? hidden : head_out; }
    bool reads_head_from_hidden() const noexcept { return head_from_hidden; }
    int get_head_width() const noexcept { return head_width; }

    const DilatedConv& get_conv() const noexcept { return conv; }

    // For the fast warm-up: the convolution's input history is the layer's
    // only state; keep its newest column, and later refill the history with it.
    void keep_warm_frame();
    void refill_with_warm_frame();
    bool has_warm_frame() const noexcept;

private:
    float* input_columns (const ConstMatrixView& condition, int num_frames);
    void pack_weights();
    void process_convolution_and_mixin (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);
    void finish (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);

    DilatedConv conv;
    PointwiseConv input_mixin;
    std::unique_ptr<PointwiseConv> layer1x1;
    std::unique_ptr<PointwiseConv> head1x1;
    Eigen::MatrixXf hidden;
    Eigen::MatrixXf residual_out;
    Eigen::MatrixXf head_out;
    std::shared_ptr<activations::Activation> activation;
    GatingMode gating_mode;
    int bottleneck;
    bool head_from_hidden;
    std::unique_ptr<GatingActivation> gating;
    std::unique_ptr<BlendingActivation> blending;
    std::unique_ptr<FiLM> conv_pre_film;
    std::unique_ptr<FiLM> conv_post_film;
    std::unique_ptr<FiLM> input_mixin_pre_film;
    std::unique_ptr<FiLM> input_mixin_post_film;
    std::unique_ptr<FiLM> activation_pre_film;
    std::unique_ptr<FiLM> activation_post_film;
    std::unique_ptr<FiLM> layer1x1_post_film;
    std::unique_ptr<FiLM> head1x1_post_film;

    int channels;
    int condition_size;
    int width; // rows of the convolution outputs: 2 x bottleneck when gated or blended
    int head_width;
    // A single condition row makes the mixin an outer product, cheaper written as one.
    bool mixin_is_outer_product = false;

    // Without FiLM between them, the convolution taps, the input mixin and the
    // bias are one product read straight from a history that keeps each
    // frame's condition beneath its input; `conv` and `input_mixin` then only
    // hold the weights as the file gives them.
    bool fused_conv = false;
    PackedProduct conv_mixin_product;
    Eigen::MatrixXf history; // (channels + condition_size) x (max block + 2 x look_back)
    int write_position = 0;
    int look_back = 0;
    Eigen::VectorXf warm_frame;
    bool warm_frame_held = false;
    // The plain element-wise activations are applied by that product as it
    // stores `hidden`, which it then also adds into the head sum when the head
    // is read from `hidden` unmodulated.
    bool fused_activation = false;
    bool fused_head_sum = false;
    // Likewise residual = input + layer1x1(A) in one pass when nothing modulates layer1x1.
    bool fused_layer1x1 = false;
    PackedProduct layer1x1_product;

    // The chain's form of the same layer: the input history channel by
    // channel, the product's input rows (the taps into it, then the
    // condition's rows), and `hidden` channel by channel.
    bool channel_layout = false;
    ChannelHistory channel_history;
    std::vector<const float*> conv_inputs;
    ChannelBlock channel_hidden;
    std::vector<float> channel_warm_frame;
};
} // namespace nam::wavenet
