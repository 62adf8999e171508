#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "nam/dsp.h"
#include "nam/wavenet_layer.h"

namespace nam::wavenet
{
// The shape of one layer array: a rechannel 1x1, one residual layer per
// dilation, and the head convolution of the summed layer heads.
struct LayerArrayParams
{
    // Throws std::invalid_argument when the per-layer lists disagree.
    LayerArrayParams (int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size,
                      int channels, int bottleneck, std::vector<int> kernel_sizes, std::vector<int> dilations,
                      std::vector<ActivationConfig> activation_configs, std::vector<GatingMode> gating_modes,
                      bool head_bias, int groups_input, int groups_input_mixin, Layer1x1Params layer1x1,
                      Head1x1Params head1x1, std::vector<ActivationConfig> secondary_activation_configs,
                      FiLMParams conv_pre_film = {}, FiLMParams conv_post_film = {}, FiLMParams input_mixin_pre_film = {},
                      FiLMParams input_mixin_post_film = {}, FiLMParams activation_pre_film = {},
                      FiLMParams activation_post_film = {}, FiLMParams layer1x1_post_film = {},
                      FiLMParams head1x1_post_film = {});

    int input_size;
    int condition_size;
    int head_size;
    int head_dilation;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<ActivationConfig> secondary_activation_configs;
    FiLMParams conv_pre_film;
    FiLMParams conv_post_film;
    FiLMParams input_mixin_pre_film;
    FiLMParams input_mixin_post_film;
    FiLMParams activation_pre_film;
    FiLMParams activation_post_film;
    FiLMParams layer1x1_post_film;
    FiLMParams head1x1_post_film;

    // Rows of the summed layer heads: head1x1's out_channels, else bottleneck.
    int head_width() const noexcept { return head1x1.active ? head1x1.out_channels : bottleneck; }
    // The layer shape for layer i.
    LayerParams layer_params (std::size_t i) const;
};

//==============================================================================
class LayerArray
{
public:
    explicit LayerArray (const LayerArrayParams& params);

    LayerArray (LayerArray&&) noexcept = default;
    LayerArray& operator= (LayerArray&&) noexcept = default;

    void set_max_buffer_size (int size);
    void set_weights (WeightCursor& weights);

    // Runs the layers over the array input; head_sum must already hold the
    // head contributions that arrive from earlier arrays (or zeros). Results:
    // get_array_output() and get_head_output(). Every array offers it, whatever
    // its layout: a model whose arrays do not all keep the channel layout
    // runs each of them through it.
    void process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);

    // An array whose layers all chain (Layer::takes_input_in_place) keeps its
    // signals channel by channel, each row's frames side by side, and runs
    // through the kernels alone. Decided once, when the array is built: its
    // process() then lays its input out channel by channel and runs
    // process_channels(), which a model whose arrays all keep that layout
    // calls directly, handing each array's output straight to the next.
    bool uses_channel_layout() const noexcept { return chained; }
    // Makes room for the block in the summed heads' history; returns where
    // row 0's first frame goes (rows head_input_stride() apart). The caller
    // stores the heads arriving from earlier arrays there (or zeros) before
    // process_channels().
    float* head_input (int num_frames) noexcept { return head_history.prepare (num_frames); }
    long head_input_stride() const noexcept { return head_history.stride(); }
    // inputs: input_size rows, condition: condition_size rows (pointers to the
    // block's first frame). The head convolution's output goes to head_out
    // (head_size rows, head_out_stride apart). Allocates nothing.
    void process_channels (const float* const* inputs, const float* const* condition, int num_frames, float* head_out,
                           long head_out_stride) noexcept;
    // The array's output, channel by channel (channels rows).
    const float* const* output_rows() const noexcept { return channel_output.rows(); }

    Eigen::MatrixXf& get_head_sum() noexcept { return head_sum; }
    const Eigen::MatrixXf& get_array_output() const noexcept { return array_out; }
    const Eigen::MatrixXf& get_head_output() const noexcept { return chained ? head_out : head_rechannel.get_output(); }
    int get_head_width() const noexcept { return head_width; }
    int get_head_size() const noexcept { return head_size; }
    int get_channels() const noexcept { return channels; }

    // In 64 bits: each look-back fits an int, their sum need not.
    std::int64_t receptive_field() const noexcept;

    // The warm frames the fast warm-up keeps (each convolution history's newest frame once settled): layers, then the head's.
    bool has_warm_frames() const noexcept;
    void keep_warm_frames();
    void refill_with_warm_frames();

private:
    // process() of an array in the channel layout.
    void process_through_channels (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);

    PointwiseConv rechannel;
    std::vector<Layer> layers;
    Eigen::MatrixXf array_out;
    Eigen::MatrixXf head_sum;
    DilatedConv head_rechannel;
    int head_width;
    int head_size;
    int channels;
    int condition_size;
    // Every layer takes its input in place (Layer::takes_input_in_place).
    bool chained = false;

    // The channel layout's forms of the rechannel and head convolutions, the
    // head's input history and its taps, and the array's output.
    PackedProduct rechannel_product;
    PackedProduct head_product;
    ChannelHistory head_history;
    std::vector<const float*> head_inputs;
    std::vector<float> head_warm_frame;
    ChannelBlock channel_output;
    // process() in that layout: the array input and the condition laid out
    // channel by channel, and the head output before it is laid back as
    // columns into head_out.
    ChannelBlock staged_input, staged_condition, staged_head;
    Eigen::MatrixXf head_out;
};

//==============================================================================
struct PostStackHeadParams
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    ActivationConfig activation;
};

// Convolutions after the last array, each preceded by the activation.
class PostStackHead
{
public:
    // Throws std::runtime_error for empty or non-positive kernels and unknown activations.
    explicit PostStackHead (const PostStackHeadParams& params);

    void set_max_buffer_size (int size);
    void set_weights (WeightCursor& weights);

    // Activates `input` in place, then convolves; the same for each stage.
    void process (MatrixBlock input, int num_frames);

    const Eigen::MatrixXf& get_output() const noexcept { return convs.back().get_output(); }
    std::vector<DilatedConv>& get_convs() noexcept { return convs; }
    std::int64_t receptive_field() const noexcept;

private:
    std::vector<DilatedConv> convs;
    std::vector<std::shared_ptr<activations::Activation>> stage_activations;
    int in_channels;
    int channels;
};

//==============================================================================
// The general WaveNet: a stack of layer arrays over the input, an optional
// condition model, an optional post-stack head and a final scale.
class WaveNet : public DSP
{
public:
    // Checks the shapes, builds everything and reads the weights; throws
    // std::runtime_error (or the layers' std::invalid_argument) on any mismatch.
    WaveNet (int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale, bool with_head,
             std::optional<PostStackHeadParams> head_params, std::vector<float> weights,
             std::unique_ptr<DSP> condition_dsp, double expected_sample_rate);

    void warm_up() override;
    void process_block (double** input, double** output, int num_frames) override;
    int warm_up_sample_count() override { return receptive_field; }
    void set_warm_up_on_reset (bool value) override;
    void set_max_buffer_size (int size) override;

    virtual void compute_condition (int num_frames);
    virtual void set_input (double** input, int num_frames);
    virtual int condition_input_channels() const { return in_channels; }

    float get_head_scale() const noexcept { return head_scale; }
    bool has_condition_dsp() const noexcept { return condition_dsp != nullptr; }

    // Blocks above this many frames are processed in pieces of it.
    static constexpr int cache_block_frames = 128;

private:
    void process_piece (double** input, double** output, int num_frames);
    // The piece through arrays that all keep the channel layout.
    void process_channels (double** output, int num_frames);
    void read_weights (std::vector<float> weights);

    Eigen::MatrixXf input_buffer;
    Eigen::MatrixXf condition;
    std::unique_ptr<DSP> condition_dsp;
    std::vector<std::vector<double>> condition_input, condition_output;
    std::vector<double*> condition_input_pointers, condition_output_pointers;
    std::vector<LayerArray> layer_arrays;
    float head_scale;
    std::unique_ptr<PostStackHead> post_stack_head;
    Eigen::MatrixXf head_buffer;
    int receptive_field = 1;
    // Channel pointers offset into the caller's block, one piece at a time.
    std::vector<double*> piece_inputs, piece_outputs;

    // Every layer array keeps the channel layout (LayerArray::uses_channel_layout):
    // then the input, the condition and the last heads are kept as rows of
    // frames, and input_buffer and condition go unused. Decided once, when the
    // model is built; otherwise each array runs through LayerArray::process
    // in whichever layout it keeps.
    bool channel_layout = false;
    ChannelBlock channel_input, channel_condition, channel_heads;
};
} // namespace nam::wavenet
