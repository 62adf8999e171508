/*
 * Builds a WaveNet from per-array shape parameters and a flat weight list, then runs it block by
 * block on double-precision channels. The constructor checks that each array's shape agrees with
 * its neighbours and with the condition model. It counts the weights and history the shape would
 * need before anything is allocated, then builds the layer arrays and the optional post-stack head
 * and reads the weights in the order they are stored. When processing, the input is copied in and
 * the condition is computed: it is either the condition model's output or the input itself. The
 * arrays then run either on column matrices, each array's head sum seeded from the previous
 * array's head output, or channel by channel, each array writing its head output straight into the
 * next array's head input. Warm-up can replace a full run of silence by refilling every
 * convolution history with a column kept from an earlier warm-up.
 */
#include "nam/wavenet_model.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam::wavenet
{
namespace
{
// The furthest the whole stack may look back: what one convolution may.
constexpr std::int64_t max_stack_look_back = std::numeric_limits<int>::max() / 4;

// Builds the message for a per-layer vector whose length differs from the dilations: 3 dilations
// and 2 kernel sizes give "dilations size (3) must match kernel_sizes size (2)".
std::string size_mismatch (std::size_t dilations, const char* what, std::size_t size)
{
    return "LayerArrayParams: dilations size (" + std::to_string (dilations) + ") must match " + what + " size ("
           + std::to_string (size) + ")";
}

// Runs inside the DSP base initializer, before any check in the WaveNet constructor body, so it
// refuses an empty list itself: arrays.back() would otherwise read past the vector. The head's
// width is used only when with_head and a head configuration are both present; the constructor
// body rejects the mismatched combinations afterwards.
int model_out_channels (const std::vector<LayerArrayParams>& arrays, bool with_head,
                        const std::optional<PostStackHeadParams>& head)
{
    if (arrays.empty())
        throw std::runtime_error ("WaveNet requires at least one layer array");
    if (with_head && head.has_value())
        return head->out_channels;
    return arrays.back().head_size;
}

//==============================================================================
// Counts, before anything is allocated, the weights a model of this shape
// reads and the look-back of its convolutions, so that a short file claiming
// huge sizes is refused up front. A shape the layers themselves refuse (a
// size below 1, groups that do not divide) stops the count: building it then
// reports its own error, having allocated only what earlier weights paid for.
class ShapeTally
{
public:
    // Adds (in / groups) x out x kernel weights, plus out biases when bias is set: in 16, out 8,
    // kernel 3, groups 2 with bias gives 8 x 8 x 3 + 8 = 200.
    void conv (std::int64_t in, std::int64_t out, std::int64_t kernel, std::int64_t groups, bool bias)
    {
        // Once stopped, later calls add nothing, so the tally covers only the convolutions counted
        // before the first invalid shape.
        if (stopped || in < 1 || out < 1 || kernel < 1 || groups < 1 || in % groups != 0 || out % groups != 0)
        {
            stopped = true;
            return;
        }
        // Each factor is below 2^31; saturate rather than wrap.
        const std::uint64_t per_group = static_cast<std::uint64_t> (in / groups) * static_cast<std::uint64_t> (out);
        // Saturates to the largest uint64 on overflow, and every later addition then overflows
        // again, so an oversized shape stays at the maximum and fails the weight check.
        std::uint64_t taken = 0;
        if (__builtin_mul_overflow (per_group, static_cast<std::uint64_t> (kernel), &taken)
            || __builtin_add_overflow (taken, bias ? static_cast<std::uint64_t> (out) : 0u, &taken)
            || __builtin_add_overflow (weights, taken, &weights))
            weights = std::numeric_limits<std::uint64_t>::max();
    }

    // Each convolution keeps 2 x look-back columns of `rows` past inputs.
    void look_back (std::int64_t kernel, std::int64_t dilation, std::int64_t rows)
    {
        // A kernel of 1 or a non-positive dilation keeps no past columns.
        if (kernel <= 1 || dilation <= 0)
            return;
        // Every sum is capped one past the limit: that is enough to fail the check, and later
        // additions cannot overflow. Kernel 3, dilation 512 and 17 rows give 1024 columns, adding
        // 1024 to frames and 2 x 1024 x 17 = 34816 to history.
        const std::int64_t columns = std::min ((kernel - 1) * dilation, max_history_samples + 1);
        frames = std::min (frames + columns, max_history_samples + 1);
        history = std::min (history + 2 * columns * std::max<std::int64_t> (rows, 1), max_history_samples + 1);
    }

    // A FiLM is a biased 1x1 convolution of the condition giving dim rows of scale, or 2 x dim
    // with a shift: dim 8 with shift counts a conv to 16 rows.
    void film (const FiLMParams& film, int condition_size, std::int64_t dim)
    {
        if (film.active)
            conv (condition_size, film.shift ? 2 * dim : dim, 1, film.groups, true);
    }

    bool stopped = false;
    // Starts at 1 for the head_scale float that read_weights takes last.
    std::uint64_t weights = 1; // head_scale
    std::int64_t frames = 0;
    std::int64_t history = 0;
};

// Follows the layer's own parts: the dilated convolution and the bias-free input mixin to width
// rows, where width is doubled for gated or blended layers (bottleneck 8 gives 16), then the
// optional 1x1s and each active FiLM. The look-back counts channels + condition_size rows, as the
// layer's fused history keeps each frame's condition beneath its input.
void tally_layer (ShapeTally& tally, const LayerArrayParams& p, std::size_t i)
{
    const std::int64_t width = p.gating_modes[i] == GatingMode::none ? p.bottleneck : 2 * static_cast<std::int64_t> (p.bottleneck);
    tally.conv (p.channels, width, p.kernel_sizes[i], p.groups_input, true);
    tally.look_back (p.kernel_sizes[i], p.dilations[i], static_cast<std::int64_t> (p.channels) + p.condition_size);
    tally.conv (p.condition_size, width, 1, p.groups_input_mixin, false);
    if (p.layer1x1.active)
        tally.conv (p.bottleneck, p.channels, 1, p.layer1x1.groups, true);
    if (p.head1x1.active)
        tally.conv (p.bottleneck, p.head1x1.out_channels, 1, p.head1x1.groups, true);
    tally.film (p.conv_pre_film, p.condition_size, p.channels);
    tally.film (p.conv_post_film, p.condition_size, width);
    tally.film (p.input_mixin_pre_film, p.condition_size, p.condition_size);
    tally.film (p.input_mixin_post_film, p.condition_size, width);
    tally.film (p.activation_pre_film, p.condition_size, width);
    tally.film (p.activation_post_film, p.condition_size, p.bottleneck);
    // The post-FiLMs of the two 1x1s are counted only when their 1x1 exists.
    if (p.layer1x1.active)
        tally.film (p.layer1x1_post_film, p.condition_size, p.channels);
    if (p.head1x1.active)
        tally.film (p.head1x1_post_film, p.condition_size, p.head1x1.out_channels);
}

// 2^16 = 65536 weights: below this, a weight count the file cannot meet is left for read_weights
// to report.
constexpr std::uint64_t small_model_weights = std::uint64_t { 1 } << 16;

// Counts in the order set_weights reads: each array's rechannel (input_size to channels, kernel 1,
// no bias), its layers, then its head convolution, and the post-stack head last.
void check_shape_fits (const std::vector<LayerArrayParams>& arrays, bool with_head,
                       const std::optional<PostStackHeadParams>& head, std::size_t weight_count)
{
    ShapeTally tally;
    for (const auto& p : arrays)
    {
        tally.conv (p.input_size, p.channels, 1, 1, false);
        for (std::size_t i = 0; i < p.dilations.size(); ++i)
            tally_layer (tally, p, i);
        tally.conv (p.head_width(), p.head_size, p.head_kernel_size, 1, p.head_bias);
        tally.look_back (p.head_kernel_size, p.head_dilation, p.head_width());
    }
    // A head stage maps in_channels to channels at first and to out_channels at last; a single
    // stage maps in_channels straight to out_channels. Head stages look back with dilation 1.
    if (with_head && head.has_value())
        for (std::size_t i = 0; i < head->kernel_sizes.size(); ++i)
        {
            const bool last = i + 1 == head->kernel_sizes.size();
            tally.conv (i == 0 ? head->in_channels : head->channels, last ? head->out_channels : head->channels,
                        head->kernel_sizes[i], 1, true);
            tally.look_back (head->kernel_sizes[i], 1, i == 0 ? head->in_channels : head->channels);
        }

    if (tally.frames > max_history_samples)
        throw std::invalid_argument ("WaveNet receptive field is too large: its convolutions look back more than "
                                     + std::to_string (max_history_samples) + " samples.");
    // Bounded in total, not per channel: wide layers with long look-backs would
    // otherwise hold gigabytes of history for a file of a few kilobytes.
    if (tally.history > max_history_samples)
        throw std::invalid_argument ("WaveNet convolution histories are too large: together they would hold more than "
                                     + std::to_string (max_history_samples) + " past samples.");
    // A small model is left to be built: its own checks then report a broken
    // shape before the weight count does, at a cost of a few megabytes at most.
    if (tally.weights > weight_count && tally.weights > small_model_weights)
        throw std::runtime_error ("Weight mismatch: provided " + std::to_string (weight_count)
                                  + " weights, but the model expects more.");
}
} // namespace

//==============================================================================
LayerArrayParams::LayerArrayParams (int input_size_, int condition_size_, int head_size_, int head_dilation_,
                                    int head_kernel_size_, int channels_, int bottleneck_, std::vector<int> kernel_sizes_,
                                    std::vector<int> dilations_, std::vector<ActivationConfig> activation_configs_,
                                    std::vector<GatingMode> gating_modes_, bool head_bias_, int groups_input_,
                                    int groups_input_mixin_, Layer1x1Params layer1x1_, Head1x1Params head1x1_,
                                    std::vector<ActivationConfig> secondary_activation_configs_,
                                    FiLMParams conv_pre_film_, FiLMParams conv_post_film_,
                                    FiLMParams input_mixin_pre_film_, FiLMParams input_mixin_post_film_,
                                    FiLMParams activation_pre_film_, FiLMParams activation_post_film_,
                                    FiLMParams layer1x1_post_film_, FiLMParams head1x1_post_film_)
    : input_size (input_size_), condition_size (condition_size_), head_size (head_size_), head_dilation (head_dilation_),
      head_kernel_size (head_kernel_size_), channels (channels_), bottleneck (bottleneck_),
      kernel_sizes (std::move (kernel_sizes_)), dilations (std::move (dilations_)),
      activation_configs (std::move (activation_configs_)), gating_modes (std::move (gating_modes_)),
      head_bias (head_bias_), groups_input (groups_input_), groups_input_mixin (groups_input_mixin_),
      layer1x1 (layer1x1_), head1x1 (head1x1_), secondary_activation_configs (std::move (secondary_activation_configs_)),
      conv_pre_film (conv_pre_film_), conv_post_film (conv_post_film_), input_mixin_pre_film (input_mixin_pre_film_),
      input_mixin_post_film (input_mixin_post_film_), activation_pre_film (activation_pre_film_),
      activation_post_film (activation_post_film_), layer1x1_post_film (layer1x1_post_film_),
      head1x1_post_film (head1x1_post_film_)
{
    // A head kernel of at least 1 keeps (kernel - 1) x dilation from going negative in
    // receptive_field and in the head history.
    if (head_kernel_size < 1)
        throw std::invalid_argument ("LayerArrayParams: head_kernel_size must be >= 1");
    // With kernel_sizes non-empty and matching the dilations in length, an array built from these
    // params has at least one layer.
    if (kernel_sizes.empty())
        throw std::invalid_argument ("LayerArrayParams: kernel_sizes must not be empty");
    const auto d = dilations.size();
    if (kernel_sizes.size() != d)
        throw std::invalid_argument (size_mismatch (d, "kernel_sizes", kernel_sizes.size()));
    if (activation_configs.size() != d)
        throw std::invalid_argument (size_mismatch (d, "activation_configs", activation_configs.size()));
    if (gating_modes.size() != d)
        throw std::invalid_argument (size_mismatch (d, "gating_modes", gating_modes.size()));
    if (secondary_activation_configs.size() != d)
        throw std::invalid_argument (size_mismatch (d, "secondary_activation_configs", secondary_activation_configs.size()));
}

// Copies the array-wide fields and the i-th entry of each per-layer vector; i must be below
// dilations.size(), as operator[] checks no bounds.
LayerParams LayerArrayParams::layer_params (std::size_t i) const
{
    LayerParams p;
    p.condition_size = condition_size;
    p.channels = channels;
    p.bottleneck = bottleneck;
    p.kernel_size = kernel_sizes[i];
    p.dilation = dilations[i];
    p.activation = activation_configs[i];
    p.gating_mode = gating_modes[i];
    p.groups_input = groups_input;
    p.groups_input_mixin = groups_input_mixin;
    p.layer1x1 = layer1x1;
    p.head1x1 = head1x1;
    p.secondary_activation = secondary_activation_configs[i];
    p.conv_pre_film = conv_pre_film;
    p.conv_post_film = conv_post_film;
    p.input_mixin_pre_film = input_mixin_pre_film;
    p.input_mixin_post_film = input_mixin_post_film;
    p.activation_pre_film = activation_pre_film;
    p.activation_post_film = activation_post_film;
    p.layer1x1_post_film = layer1x1_post_film;
    p.head1x1_post_film = head1x1_post_film;
    return p;
}

//==============================================================================
LayerArray::LayerArray (const LayerArrayParams& p)
    : rechannel (p.input_size, p.channels, false, 1), head_width (p.head_width()), head_size (p.head_size),
      channels (p.channels), condition_size (p.condition_size)
{
    // Reserving first lets emplace_back build every layer in place without reallocating the
    // vector.
    layers.reserve (p.dilations.size());
    for (std::size_t i = 0; i < p.dilations.size(); ++i)
        layers.emplace_back (p.layer_params (i));
    // Sized head_width in to head_size out, with the array's head kernel, bias and dilation.
    head_rechannel.set_size (head_width, p.head_size, p.head_kernel_size, p.head_bias, p.head_dilation, 1);
    // Only when every layer takes its input in place, meaning its head sum and its layer1x1 are
    // fused and it has no conv_pre_film, does the array run in the channel layout. One layer that
    // does not takes the whole array to the matrix path.
    chained = ! layers.empty();
    for (const auto& layer : layers)
        chained = chained && layer.takes_input_in_place();
    if (chained)
    {
        for (auto& layer : layers)
            layer.use_channel_layout();
        rechannel_product.set_shape (p.channels, p.input_size);
        // The head product reads kernel x head_width input rows per output row: kernel 3 with head
        // width 8 gives 24.
        head_product.set_shape (p.head_size, p.head_kernel_size * head_width);
    }
}

// array_out and head_sum are sized in both layouts, because process_through_channels reads
// head_sum and writes array_out.
void LayerArray::set_max_buffer_size (int size)
{
    // Each layout sizes what its own path reads: a layer in the channel layout
    // has no matrices, and neither do this array's convolutions then.
    for (auto& layer : layers)
        layer.set_max_buffer_size (size);
    array_out.setZero (channels, size);
    head_sum.setZero (head_width, size);
    if (! chained)
    {
        rechannel.set_max_buffer_size (size);
        head_rechannel.set_max_buffer_size (size);
        return;
    }
    // The head history keeps (kernel - 1) x dilation past columns of each head-sum row ahead of
    // the block.
    head_history.reset (head_width, (head_rechannel.get_kernel_size() - 1) * head_rechannel.get_dilation(), size);
    // One input pointer per product input row, filled on each block by process_channels.
    head_inputs.assign (static_cast<std::size_t> (head_product.get_depth()), nullptr);
    channel_output.reset (channels, size);
    staged_input.reset (rechannel.get_in_channels(), size);
    staged_condition.reset (condition_size, size);
    staged_head.reset (head_size, size);
    head_out.setZero (head_size, size);
}

// The read order (rechannel, layers, head convolution) must match the order check_shape_fits
// counts in and the order the weights are stored in.
void LayerArray::set_weights (WeightCursor& weights)
{
    rechannel.set_weights (weights);
    for (auto& layer : layers)
        layer.set_weights (weights);
    head_rechannel.set_weights (weights);
    // The packed copies are taken only after the convolutions have read their weights, since they
    // copy from them.
    if (! chained)
        return;
    // The kernels' packed copies. A convolution of one channel to one is stored depthwise.
    for (int r = 0; r < rechannel.get_out_channels(); ++r)
        for (int s = 0; s < rechannel.get_in_channels(); ++s)
            rechannel_product.set_weight (r, s, rechannel.is_depthwise() ? rechannel.get_depthwise_weight() (r) : rechannel.get_weight() (r, s));
    // Tap k of head channel s goes to product input column k x head_width + s: tap 2 of channel 5
    // at width 8 is column 21.
    const int taps = head_rechannel.get_kernel_size();
    for (int k = 0; k < taps; ++k)
        for (int r = 0; r < head_rechannel.get_out_channels(); ++r)
            for (int s = 0; s < head_width; ++s)
                head_product.set_weight (r, k * head_width + s,
                                         head_rechannel.is_depthwise() ? head_rechannel.get_depthwise_weights (k) (r)
                                                                       : head_rechannel.get_tap_weights (k) (r, s));
    if (head_rechannel.has_bias())
        for (int r = 0; r < head_rechannel.get_out_channels(); ++r)
            head_product.set_bias (r, head_rechannel.get_bias() (r));
    // Clearing the kept head frame makes has_warm_frames report false for a chained array until
    // keep_warm_frames runs again.
    head_warm_frame.clear();
}

// The caller seeds head_sum's first n columns before calling. Each layer either adds its head
// output into head_sum itself (returning true) or has it added here, and its residual output
// becomes the next layer's input.
void LayerArray::process (const ConstMatrixView& input, const ConstMatrixView& condition, int n)
{
    if (chained)
    {
        process_through_channels (input, condition, n);
        return;
    }
    rechannel.process (input, n);
    auto heads = head_sum.leftCols (n);
    const Eigen::MatrixXf* layer_input = &rechannel.get_output();
    for (auto& layer : layers)
    {
        if (! layer.process (*layer_input, condition, n, &head_sum))
            heads += layer.get_head_output().topRows (head_width).leftCols (n);
        layer_input = &layer.get_residual_output();
    }
    array_out.leftCols (n) = layer_input->leftCols (n);
    head_rechannel.process (head_sum, n);
}

// Lets a chained array sit in a stack that runs on matrices. The input, condition and seeded head
// sum are copied into channel rows, the channel path runs, and the residual and head outputs are
// copied back into array_out and head_out.
void LayerArray::process_through_channels (const ConstMatrixView& input, const ConstMatrixView& condition, int n)
{
    columns_to_rows (input, n, staged_input.data(), staged_input.stride());
    columns_to_rows (condition, n, staged_condition.data(), staged_condition.stride());
    columns_to_rows (head_sum, n, head_input (n), head_input_stride());
    process_channels (staged_input.rows(), staged_condition.rows(), n, staged_head.data(), staged_head.stride());
    rows_to_columns (channel_output.data(), channel_output.stride(), n, array_out);
    rows_to_columns (staged_head.data(), staged_head.stride(), n, head_out);
}

// The first layer's input is written by the rechannel product, and each later layer's input by the
// layer before it. The last layer writes the array output.
void LayerArray::process_channels (const float* const* inputs, const float* const* condition, int n, float* head_out,
                                   long head_out_stride) noexcept
{
    // The rechannel writes the first layer's input, each layer the next one's.
    rechannel_product.run_channels (inputs, n, layers.front().channel_input (n), layers.front().channel_input_stride());
    // Layers add their head outputs into the newest n columns of the head history, so the head
    // convolution reads them, with their past columns, straight from there.
    float* heads = head_history.prepare (n);
    const long heads_stride = head_history.stride();
    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        const bool last = i + 1 == layers.size();
        float* target = last ? channel_output.data() : layers[i + 1].channel_input (n);
        const long target_stride = last ? channel_output.stride() : layers[i + 1].channel_input_stride();
        layers[i].process_channels (condition, n, target, target_stride, heads, heads_stride);
    }
    // Tap k reads its row delayed by (taps - 1 - k) x dilation: with 3 taps and dilation 2 the
    // delays are 4, 2 and 0. The oldest tap comes first, matching set_weights' column order.
    const int taps = head_rechannel.get_kernel_size();
    std::size_t d = 0;
    for (int k = 0; k < taps; ++k)
        for (int s = 0; s < head_width; ++s)
            head_inputs[d++] = head_history.delayed (s, (taps - 1 - k) * head_rechannel.get_dilation());
    head_product.run_channels (head_inputs.data(), n, head_out, head_out_stride);
    // The history advances only after the head product has read every tap.
    head_history.advance (n);
}

// True only when every layer and the head convolution hold a kept frame, the head's in whichever
// form the layout uses.
bool LayerArray::has_warm_frames() const noexcept
{
    for (const auto& layer : layers)
        if (! layer.has_warm_frame())
            return false;
    return chained ? ! head_warm_frame.empty() : head_rechannel.has_warm_frame();
}

void LayerArray::keep_warm_frames()
{
    for (auto& layer : layers)
        layer.keep_warm_frame();
    if (chained)
        head_history.copy_newest (head_warm_frame);
    else
        head_rechannel.keep_warm_frame();
}

void LayerArray::refill_with_warm_frames()
{
    for (auto& layer : layers)
        layer.refill_with_warm_frame();
    if (chained)
        head_history.restore (head_warm_frame);
    else
        head_rechannel.refill_with_warm_frame();
}

// Sums (kernel - 1) x dilation over the layers and the head convolution: kernels of 3 at dilations
// 1, 2 and 4 with a head kernel of 1 give 2 + 4 + 8 + 0 = 14. The rechannel is pointwise and adds
// nothing.
std::int64_t LayerArray::receptive_field() const noexcept
{
    const auto look_back = [] (const DilatedConv& conv)
    { return static_cast<std::int64_t> (conv.get_kernel_size() - 1) * conv.get_dilation(); };
    std::int64_t total = 0;
    for (const auto& layer : layers)
        total += look_back (layer.get_conv());
    total += look_back (head_rechannel);
    return total;
}

//==============================================================================
PostStackHead::PostStackHead (const PostStackHeadParams& p) : in_channels (p.in_channels), channels (p.channels)
{
    if (p.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet Head: kernel_sizes must be non-empty");
    const auto count = p.kernel_sizes.size();
    convs.resize (count);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (p.kernel_sizes[i] < 1)
            throw std::runtime_error ("WaveNet Head: kernel_sizes entries must be >= 1");
        // A single stage maps in_channels straight to out_channels.
        const int conv_in = i == 0 ? in_channels : channels;
        const int conv_out = i + 1 == count ? p.out_channels : channels;
        convs[i].set_size (conv_in, conv_out, p.kernel_sizes[i], true, 1, 1);
        // Each stage gets its own fetched activation; a configuration the lookup cannot provide
        // returns null and is refused.
        auto activation = get_shared_activation (p.activation);
        if (! activation)
            throw std::runtime_error ("WaveNet Head: unsupported activation for post-stack head");
        stage_activations.push_back (std::move (activation));
    }
}

void PostStackHead::set_max_buffer_size (int size)
{
    for (auto& conv : convs)
        conv.set_max_buffer_size (size);
}

void PostStackHead::set_weights (WeightCursor& weights)
{
    for (auto& conv : convs)
        conv.set_weights (weights);
}

// Each stage applies its activation in place before its convolution, so the caller's input block
// is overwritten by activated values, and so is each earlier stage's output. The input needs at
// least in_channels rows and n columns.
void PostStackHead::process (MatrixBlock input, int n)
{
    for (std::size_t i = 0; i < convs.size(); ++i)
    {
        const int rows = i == 0 ? in_channels : channels;
        MatrixBlock stage_input = i == 0 ? MatrixBlock (input.topRows (rows).leftCols (n))
                                         : MatrixBlock (convs[i - 1].get_output().topRows (rows).leftCols (n));
        stage_activations[i]->apply (stage_input);
        convs[i].process (stage_input, n);
    }
}

// Each stage has dilation 1, so each adds kernel - 1 frames.
std::int64_t PostStackHead::receptive_field() const noexcept
{
    std::int64_t total = 0;
    for (const auto& conv : convs)
        total += conv.get_kernel_size() - 1;
    return total;
}

//==============================================================================
WaveNet::WaveNet (int in_channels_, const std::vector<LayerArrayParams>& params, float head_scale_, bool with_head,
                  std::optional<PostStackHeadParams> head_params, std::vector<float> weights,
                  std::unique_ptr<DSP> condition_dsp_, double expected_sample_rate_)
    : DSP (in_channels_, model_out_channels (params, with_head, head_params), expected_sample_rate_),
      condition_dsp (std::move (condition_dsp_)), head_scale (head_scale_)
{
    // Pointer arrays for process_block's pieces, sized once here.
    piece_inputs.resize (static_cast<std::size_t> (in_channels));
    piece_outputs.resize (static_cast<std::size_t> (out_channels));

    if (condition_dsp && condition_dsp->get_in_channels() != in_channels)
        throw std::runtime_error ("input channels of WaveNet (" + std::to_string (in_channels)
                                  + ") don't match input channels of condition DSP ("
                                  + std::to_string (condition_dsp->get_in_channels()) + "!\n");

    // Runs before any array or head is built, so an oversized shape allocates nothing.
    check_shape_fits (params, with_head, head_params, weights.size());

    if (with_head && head_params.has_value())
    {
        if (head_params->in_channels != params.back().head_size)
            throw std::runtime_error ("WaveNet head in_channels (" + std::to_string (head_params->in_channels)
                                      + ") must match last layer array head_size (" + std::to_string (params.back().head_size)
                                      + ")");
        post_stack_head = std::make_unique<PostStackHead> (*head_params);
    }
    else if (with_head)
        throw std::runtime_error ("WaveNet: with_head is true but head configuration is missing");
    else if (head_params.has_value())
        throw std::runtime_error ("WaveNet: head configuration provided but with_head is false");

    // The rows every array's condition_size must equal: the condition model's outputs, or the
    // input's channels without one.
    const int condition_rows = condition_dsp ? condition_dsp->get_out_channels() : in_channels;
    layer_arrays.reserve (params.size());
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        const auto& p = params[i];
        const auto index = std::to_string (i);
        if (condition_dsp && p.condition_size != condition_rows)
            throw std::runtime_error ("condition_size of layer " + index + " (" + std::to_string (p.condition_size)
                                      + ") doesn't match output channels of condition DSP ("
                                      + std::to_string (condition_rows) + "!\n");
        layer_arrays.emplace_back (p);
        if (i >= 1 && p.channels != params[i - 1].head_size)
            throw std::runtime_error ("channels of layer " + index + " (" + std::to_string (p.channels)
                                      + ") doesn't match head_size of preceding layer ("
                                      + std::to_string (params[i - 1].head_size) + "!\n");

        // The shapes each array's processing takes for granted: a file that
        // breaks them would read past its matrices, so it is refused here.
        if (! condition_dsp && p.condition_size != in_channels)
            throw std::runtime_error ("Layer array " + index + ": condition_size (" + std::to_string (p.condition_size)
                                      + ") must equal the WaveNet's in_channels (" + std::to_string (in_channels)
                                      + ") when there is no condition DSP");
        // The first array reads the WaveNet's input, and each later one the previous array's
        // residual output of params[i - 1].channels rows.
        const int arriving = i == 0 ? in_channels : params[i - 1].channels;
        if (p.input_size != arriving)
            throw std::runtime_error ("Layer array " + index + ": input_size (" + std::to_string (p.input_size)
                                      + ") must equal "
                                      + (i == 0 ? "the WaveNet's in_channels (" : "the channels of the preceding layer array (")
                                      + std::to_string (arriving) + ")");
        // Each array's head sum is seeded with the previous array's head output, so the two widths
        // must agree.
        if (i >= 1 && p.head_width() != params[i - 1].head_size)
            throw std::runtime_error ("Layer array " + index + ": head width (" + std::to_string (p.head_width())
                                      + ", head1x1.out_channels when active, else bottleneck) must equal the head_size of the preceding layer array ("
                                      + std::to_string (params[i - 1].head_size) + ")");
    }

    // Summed in 64 bits: the stack may look back no further than one convolution
    // may, and the warm-up count, condition model included, must fit an int.
    std::int64_t look_back = 0;
    for (const auto& array : layer_arrays)
        look_back += array.receptive_field();
    if (post_stack_head)
        look_back += post_stack_head->receptive_field();
    // The warm-up count is the condition model's own warm-up, or 1 without one, plus the stack's
    // look-back: a look-back of 14 with no condition model gives 15.
    const std::int64_t total = (condition_dsp ? std::int64_t { condition_dsp->warm_up_sample_count() } : 1) + look_back;
    if (look_back > max_stack_look_back || total > std::numeric_limits<int>::max())
        throw std::invalid_argument ("WaveNet receptive field of " + std::to_string (total) + " frames is too large.");

    // Read only after every shape check, so the cursor walks convolutions already known to be
    // consistent.
    read_weights (std::move (weights));
    receptive_field = static_cast<int> (total);
    // The channel layout is used only when every array is chained; a single matrix array keeps the
    // whole stack on the matrix path.
    channel_layout = true;
    for (const auto& array : layer_arrays)
        channel_layout = channel_layout && array.uses_channel_layout();
}

// Weights are read in storage order: every array, then the post-stack head, then head_scale as the
// last value.
void WaveNet::read_weights (std::vector<float> weights)
{
    WeightCursor cursor (weights);
    try
    {
        for (auto& array : layer_arrays)
            array.set_weights (cursor);
        if (post_stack_head)
            post_stack_head->set_weights (cursor);
        head_scale = cursor.next();
    }
    catch (const std::runtime_error&)
    {
        // Only the read position throws here: the list ran out.
        throw std::runtime_error ("Weight mismatch: provided " + std::to_string (weights.size())
                                  + " weights, but the model expects more.");
    }
    // Surplus weights are refused as well, so the list must match the shape exactly.
    if (! cursor.atEnd())
        throw std::runtime_error ("Weight mismatch: assigned " + std::to_string (cursor.consumed()) + " weights, but "
                                  + std::to_string (weights.size()) + " were provided.");
}

// The fast path is taken only without a condition model, whose own state is not kept. Every
// convolution must hold a kept frame, or the full warm-up runs.
void WaveNet::warm_up()
{
    // The model's state is only convolution history, so after the first run of
    // silence every history holds one repeated column: keep it and refill.
    if (! condition_dsp)
    {
        bool all_held = true;
        for (const auto& array : layer_arrays)
            all_held = all_held && array.has_warm_frames();
        if (post_stack_head)
            for (const auto& conv : post_stack_head->get_convs())
                all_held = all_held && conv.has_warm_frame();
        if (all_held)
        {
            for (auto& array : layer_arrays)
                array.refill_with_warm_frames();
            if (post_stack_head)
                for (auto& conv : post_stack_head->get_convs())
                    conv.refill_with_warm_frame();
            return;
        }
    }
    // Runs the full silence through the model, and afterwards each history's newest column is kept
    // for the next warm-up.
    DSP::warm_up();
    // A warm-up cut short by a stop request leaves no steady state to keep.
    if (! condition_dsp && ! stop_requested())
    {
        for (auto& array : layer_arrays)
            array.keep_warm_frames();
        if (post_stack_head)
            for (auto& conv : post_stack_head->get_convs())
                conv.keep_warm_frame();
    }
}

void WaveNet::set_warm_up_on_reset (bool value)
{
    // Passed on to the condition model so it warms up on the same resets.
    DSP::set_warm_up_on_reset (value);
    if (condition_dsp)
        condition_dsp->set_warm_up_on_reset (value);
}

void WaveNet::set_max_buffer_size (int requested)
{
    // The size is stored last, so a sizing that throws keeps the previous one.
    check_max_buffer_size (requested);
    // Longer blocks are processed in pieces, so nothing inside needs more room.
    const int size = std::min (requested, cache_block_frames);
    input_buffer.setZero (in_channels, size);
    if (condition_dsp)
    {
        condition_dsp->set_max_buffer_size (size);
        const int rows = condition_dsp->get_out_channels();
        condition.setZero (rows, size);
        // Double buffers in the condition model's channel form; the pointer arrays are rebuilt
        // after assign, since it may reallocate each channel's storage.
        condition_input.assign (static_cast<std::size_t> (in_channels), std::vector<double> (static_cast<std::size_t> (size), 0.0));
        condition_output.assign (static_cast<std::size_t> (rows), std::vector<double> (static_cast<std::size_t> (size), 0.0));
        condition_input_pointers.clear();
        condition_output_pointers.clear();
        for (auto& channel : condition_input)
            condition_input_pointers.push_back (channel.data());
        for (auto& channel : condition_output)
            condition_output_pointers.push_back (channel.data());
    }
    else
        condition.setZero (in_channels, size);

    for (auto& array : layer_arrays)
        array.set_max_buffer_size (size);
    if (post_stack_head)
    {
        post_stack_head->set_max_buffer_size (size);
        // The post-stack head's input, as wide as the last array's head output, scaled by
        // head_scale before the head runs.
        head_buffer.setZero (layer_arrays.back().get_head_size(), size);
    }
    if (channel_layout)
    {
        // The input, the condition (the input itself without a condition
        // model) and the last array's head output.
        channel_input.reset (in_channels, size);
        if (condition_dsp)
            channel_condition.reset (static_cast<int> (condition.rows()), size);
        channel_heads.reset (layer_arrays.back().get_head_size(), size);
    }
    DSP::set_max_buffer_size (requested);
}

// The channel layout stores the input as float rows (copy_n converts each double); the matrix
// layout fills input_buffer column by column.
void WaveNet::set_input (double** input, int n)
{
    for (int c = 0; c < in_channels; ++c)
    {
        if (channel_layout)
            std::copy_n (input[c], n, channel_input.data() + c * channel_input.stride());
        else
            for (int j = 0; j < n; ++j)
                input_buffer (c, j) = static_cast<float> (input[c][j]);
    }
}

// With a condition model, the input is gathered from whichever layout holds it, run through the
// model, and its output is written back as floats into that same layout.
void WaveNet::compute_condition (int n)
{
    // Without a condition model the input is the condition (the channel
    // layout reads the input's rows for it).
    if (! condition_dsp)
    {
        if (! channel_layout)
            condition.leftCols (n) = input_buffer.leftCols (n);
        return;
    }
    for (int c = 0; c < in_channels; ++c)
        for (int j = 0; j < n; ++j)
            condition_input[static_cast<std::size_t> (c)][static_cast<std::size_t> (j)] =
                channel_layout ? channel_input.data()[c * channel_input.stride() + j] : input_buffer (c, j);
    condition_dsp->process_block (condition_input_pointers.data(), condition_output_pointers.data(), n);
    for (Eigen::Index c = 0; c < condition.rows(); ++c)
        for (int j = 0; j < n; ++j)
        {
            const auto value = static_cast<float> (condition_output[static_cast<std::size_t> (c)][static_cast<std::size_t> (j)]);
            if (channel_layout)
                channel_condition.data()[c * channel_condition.stride() + j] = value;
            else
                condition (c, j) = value;
        }
}

void WaveNet::process_block (double** input, double** output, int num_frames)
{
    // Zero or negative frame counts produce no output and change no state.
    if (num_frames <= 0)
        return;
    // Blocks larger than the sized buffer, or any block before sizing, go to process_in_pieces.
    if (max_buffer_size < 1 || num_frames > max_buffer_size)
    {
        // Splits into blocks the buffers were sized for (silence before the first Reset).
        process_in_pieces (input, output, num_frames);
        return;
    }

    // Long blocks run as a sequence of shorter ones: every layer's working set
    // then stays in the first-level cache, and causality makes it the same result.
    if (num_frames > cache_block_frames)
    {
        for (int start = 0; start < num_frames; start += cache_block_frames)
        {
            const int piece = std::min (cache_block_frames, num_frames - start);
            for (int c = 0; c < in_channels; ++c)
                piece_inputs[static_cast<std::size_t> (c)] = input[c] + start;
            for (int c = 0; c < out_channels; ++c)
                piece_outputs[static_cast<std::size_t> (c)] = output[c] + start;
            process_piece (piece_inputs.data(), piece_outputs.data(), piece);
        }
        return;
    }
    process_piece (input, output, num_frames);
}

// The input must be copied in before the condition is computed, since the condition is read from
// the copied input.
void WaveNet::process_piece (double** input, double** output, int n)
{
    set_input (input, n);
    compute_condition (n);
    if (channel_layout)
    {
        process_channels (output, n);
        return;
    }

    for (std::size_t k = 0; k < layer_arrays.size(); ++k)
    {
        auto& array = layer_arrays[k];
        // The first array's head sum starts from zero; each later array's starts from the previous
        // array's head output, and its input is that array's residual output.
        if (k == 0)
        {
            array.get_head_sum().leftCols (n).setZero();
            array.process (input_buffer, condition, n);
        }
        else
        {
            const auto& previous = layer_arrays[k - 1];
            array.get_head_sum().leftCols (n) = previous.get_head_output().leftCols (n);
            array.process (previous.get_array_output(), condition, n);
        }
    }

    const auto& heads = layer_arrays.back().get_head_output();
    if (post_stack_head)
    {
        // head_scale is applied before the post-stack head, whose activations then act on the
        // scaled values.
        head_buffer.leftCols (n) = head_scale * heads.leftCols (n);
        post_stack_head->process (head_buffer, n);
        const auto& result = post_stack_head->get_output();
        for (int c = 0; c < out_channels; ++c)
            for (int j = 0; j < n; ++j)
                output[c][j] = static_cast<double> (result (c, j));
    }
    else
    {
        // Without a post-stack head, the last array's head output, scaled, is the model's output.
        for (int c = 0; c < out_channels; ++c)
            for (int j = 0; j < n; ++j)
                output[c][j] = static_cast<double> (head_scale * heads (c, j));
    }
}

// Each array reads the previous array's output rows, or the input's rows for the first. The
// condition rows are the condition model's output or the input itself.
void WaveNet::process_channels (double** output, int n)
{
    // Without a condition model the input is the condition.
    const float* const* condition_rows = condition_dsp ? channel_condition.rows() : channel_input.rows();
    // Each array's head convolution writes straight into the next array's
    // head sum, the first of which starts from silence.
    float* first_heads = layer_arrays.front().head_input (n);
    // Only the first array's head input is cleared; every later one is written whole by the
    // previous array's head convolution.
    for (int r = 0; r < layer_arrays.front().get_head_width(); ++r)
        std::fill_n (first_heads + r * layer_arrays.front().head_input_stride(), n, 0.0f);
    for (std::size_t k = 0; k < layer_arrays.size(); ++k)
    {
        const bool last = k + 1 == layer_arrays.size();
        // The last array's head goes to channel_heads, which the output copy then reads.
        float* heads = last ? channel_heads.data() : layer_arrays[k + 1].head_input (n);
        const long heads_stride = last ? channel_heads.stride() : layer_arrays[k + 1].head_input_stride();
        layer_arrays[k].process_channels (k == 0 ? channel_input.rows() : layer_arrays[k - 1].output_rows(), condition_rows,
                                          n, heads, heads_stride);
    }

    if (post_stack_head)
    {
        // The head output is copied from channel rows into head_buffer, scaling each value by
        // head_scale as it goes.
        for (Eigen::Index c = 0; c < head_buffer.rows(); ++c)
            for (int j = 0; j < n; ++j)
                head_buffer (c, j) = head_scale * channel_heads.data()[c * channel_heads.stride() + j];
        post_stack_head->process (head_buffer, n);
        const auto& result = post_stack_head->get_output();
        for (int c = 0; c < out_channels; ++c)
            for (int j = 0; j < n; ++j)
                output[c][j] = static_cast<double> (result (c, j));
        return;
    }
    // Row c of channel_heads becomes output channel c, scaled by head_scale.
    for (int c = 0; c < out_channels; ++c)
    {
        const float* heads = channel_heads.data() + c * channel_heads.stride();
        for (int j = 0; j < n; ++j)
            output[c][j] = static_cast<double> (head_scale * heads[j]);
    }
}
} // namespace nam::wavenet
