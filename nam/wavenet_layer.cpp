/*
 * Implements one WaveNet layer and the parts it uses: FiLM modulation by the condition, and the
 * gated and blended activations. Layer::process runs a dilated convolution of the input plus a mix
 * of the condition, applies an activation, and then fills a residual path (an optional layer1x1)
 * and a head path (an optional head1x1). When no FiLM sits on the convolution output or on the
 * mixin, the convolution and the mixin are packed into one product over a history buffer that
 * stores each frame's input above its condition. That product can also apply the activation and
 * add to a head sum as it stores. Otherwise, the separate convolution objects run. set_weights
 * reads every sub-layer and then repacks the fused products, and set_max_buffer_size must size all
 * scratch space before frames are processed.
 */
#include "nam/wavenet_layer.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet
{
namespace
{
// Turns a null result into invalid_argument, so the layer's activation members are never null.
std::shared_ptr<activations::Activation> make_activation (const ActivationConfig& config)
{
    auto made = get_shared_activation (config);
    if (! made)
        throw std::invalid_argument ("WaveNet layer: unsupported activation");
    return made;
}

// The by-channel form on a block of C rows. Every kind but PReLU is element-wise;
// PReLU's flat slope choice counts positions through the block, which matches
// the choice by row only when the slopes repeat evenly down a column.
bool needs_column_walk (const activations::Activation& activation, int rows)
{
    // Only PReLU can need the walk: with 2 slopes on 4 rows, 4 % 2 is 0 and the flat choice
    // agrees; with 3 slopes on 4 rows, the block is walked by column.
    const auto* prelu = dynamic_cast<const activations::ActivationPReLU*> (&activation);
    return prelu != nullptr && rows % static_cast<int> (prelu->get_negative_slopes().size()) != 0;
}

// Applied one column at a time, positions restart at row 0 for each column, so row r always takes
// slope r mod n.
void apply_by_channel (const activations::Activation& activation, bool column_walk, MatrixBlock block)
{
    if (! column_walk)
    {
        activation.apply (block);
        return;
    }
    for (Eigen::Index j = 0; j < block.cols(); ++j)
        activation.apply (MatrixBlock (block.col (j)));
}

// The kernels' form of an activation that a product can apply as it stores
// its result: false for the kinds it cannot.
bool kernel_activation (const ActivationConfig& config, int rows, kernels::ActivationKind& kind, std::vector<float>& slopes)
{
    using kernels::ActivationKind;
    // Maps the layer's activation to a kind the product can apply while storing; LeakyReLU and
    // PReLU become the leaky kind with per-row slopes.
    switch (config.type)
    {
        case ActivationType::Tanh: kind = ActivationKind::tanh; return true;
        case ActivationType::Sigmoid: kind = ActivationKind::sigmoid; return true;
        case ActivationType::SiLU: kind = ActivationKind::swish; return true;
        case ActivationType::Hardtanh: kind = ActivationKind::hardtanh; return true;
        case ActivationType::ReLU: kind = ActivationKind::relu; return true;
        case ActivationType::LeakyReLU:
        case ActivationType::PReLU:
        {
            // By channel, as the layer applies them: row r takes slope r mod n.
            std::vector<float> given { config.negative_slope.value_or (0.01f) };
            // Only PReLU with an explicit slope list overrides the single negative_slope;
            // LeakyReLU always uses the single slope or its default.
            if (config.type == ActivationType::PReLU && config.negative_slopes)
                given = *config.negative_slopes;
            // An empty list cannot be expanded, so the layer applies that activation itself
            // instead.
            if (given.empty())
                return false;
            kind = ActivationKind::leaky;
            slopes.resize (static_cast<std::size_t> (rows));
            // Example: 4 rows with slopes {0.1, 0.2, 0.3} give 0.1, 0.2, 0.3, 0.1.
            for (std::size_t r = 0; r < slopes.size(); ++r)
                slopes[r] = given[r % given.size()];
            return true;
        }
        // Any other type returns false, so finish applies that activation after the product.
        default: return false;
    }
}

// An inactive position yields null, and every later use of a FiLM checks the pointer.
std::unique_ptr<FiLM> make_film (const FiLMParams& params, int condition_size, int dim)
{
    if (! params.active)
        return nullptr;
    return std::make_unique<FiLM> (condition_size, dim, params.shift, params.groups);
}
} // namespace

//==============================================================================
FiLM::FiLM (int condition_size, int dim_, bool shift_, int groups)
    : conv (condition_size, shift_ ? 2 * dim_ : dim_, true, groups), dim (dim_), shift (shift_)
{
}

void FiLM::set_max_buffer_size (int size)
{
    conv.set_max_buffer_size (size);
    output.setZero (dim, size);
}

// The convolution maps the condition to dim rows of scales, or 2 x dim rows when shifting: with
// dim 4, rows 0 to 3 scale the input and rows 4 to 7 are added.
void FiLM::process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames)
{
    conv.process (condition, num_frames);
    const auto& modulation = conv.get_output();
    auto out = output.leftCols (num_frames);
    out.array() = modulation.topRows (dim).leftCols (num_frames).array() * input.leftCols (num_frames).array();
    if (shift)
        out += modulation.middleRows (dim, dim).leftCols (num_frames);
}

// Safe in place because process writes only to the FiLM's own output, and the block is overwritten
// afterwards.
void FiLM::process_in_place (MatrixBlock block, const ConstMatrixView& condition, int num_frames)
{
    process (block, condition, num_frames);
    block.leftCols (num_frames) = output.leftCols (num_frames);
}

//==============================================================================
GatingActivation::GatingActivation (std::shared_ptr<activations::Activation> primary_,
                                    std::shared_ptr<activations::Activation> secondary_, int channels_)
    : primary (std::move (primary_)), secondary (std::move (secondary_)), channels (channels_)
{
    if (channels <= 0)
        throw std::invalid_argument ("GatingActivation: number of input channels must be positive");
}

void GatingActivation::set_max_buffer_size (int size)
{
    // Working copies of both halves, so apply may write into storage that overlaps its input.
    first.setZero (channels, size);
    second.setZero (channels, size);
}

// Input has 2 x channels rows: the top half goes through the primary activation, the bottom half
// through the secondary, and the output is their element-wise product. The output may be the
// input's own top rows, as in Layer::finish, which is why both halves are copied before anything
// is written.
void GatingActivation::apply (const ConstMatrixView& input, MatrixBlock output)
{
    const auto n = input.cols();
    auto a = first.leftCols (n);
    auto g = second.leftCols (n);
    a = input.topRows (channels);
    g = input.bottomRows (channels);
    apply_by_channel (*primary, needs_column_walk (*primary, channels), a);
    apply_by_channel (*secondary, needs_column_walk (*secondary, channels), g);
    output.array() = a.array() * g.array();
}

BlendingActivation::BlendingActivation (std::shared_ptr<activations::Activation> primary_,
                                        std::shared_ptr<activations::Activation> secondary_, int channels_)
    : primary (std::move (primary_)), secondary (std::move (secondary_)), channels (channels_)
{
    // Same rule as the gate: a layer without channels has nothing to blend.
    if (channels <= 0)
        throw std::invalid_argument ("BlendingActivation: number of input channels must be positive");
}

void BlendingActivation::set_max_buffer_size (int size)
{
    original.setZero (channels, size);
    activated.setZero (channels, size);
    gate.setZero (channels, size);
}

// Blends each value with its activated form: output = act(a) x g + a x (1 - g). For example, a =
// 2, act(a) = 0.96 and g = 0.25 give 0.24 + 1.5 = 1.74.
void BlendingActivation::apply (const ConstMatrixView& input, MatrixBlock output)
{
    const auto n = input.cols();
    auto a = original.leftCols (n);
    auto a_act = activated.leftCols (n);
    auto g = gate.leftCols (n);
    a = input.topRows (channels);
    // A separate copy is activated so the raw value a stays available for the (1 - g) term.
    a_act = a;
    g = input.bottomRows (channels);
    apply_by_channel (*primary, needs_column_walk (*primary, channels), a_act);
    apply_by_channel (*secondary, needs_column_walk (*secondary, channels), g);
    output.array() = a_act.array() * g.array() + a.array() * (1.0f - g.array());
}

//==============================================================================
Layer::Layer (const LayerParams& p)
    : gating_mode (p.gating_mode), bottleneck (p.bottleneck), channels (p.channels), condition_size (p.condition_size),
      width (p.gating_mode == GatingMode::none ? p.bottleneck : 2 * p.bottleneck)
{
    // Gating and blending need two halves, so the convolution outputs width rows, e.g. bottleneck
    // 8 in gated mode gives width 16.
    conv.set_size (p.channels, width, p.kernel_size, true, p.dilation, p.groups_input);
    input_mixin.set_size (p.condition_size, width, false, p.groups_input_mixin);
    activation = make_activation (p.activation);

    // layer1x1 maps the bottleneck rows back to channels for the residual path.
    if (p.layer1x1.active)
        layer1x1 = std::make_unique<PointwiseConv> (p.bottleneck, p.channels, true, p.layer1x1.groups);
    else
    {
        if (p.bottleneck != p.channels)
            throw std::invalid_argument ("When layer1x1.active is false, bottleneck (" + std::to_string (p.bottleneck)
                                         + ") must equal channels (" + std::to_string (p.channels) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument ("layer1x1_post_film cannot be active when layer1x1 is not active");
    }

    if (p.head1x1.active)
        head1x1 = std::make_unique<PointwiseConv> (p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);
    else if (p.head1x1_post_film.active)
        throw std::invalid_argument ("Do not use post-head 1x1 FiLM if there is no head 1x1");

    // With neither a head1x1 nor gating, the head rows are hidden itself, so finish does not copy
    // them into head_out.
    head_from_hidden = ! p.head1x1.active && p.gating_mode == GatingMode::none;
    head_width = p.head1x1.active ? p.head1x1.out_channels : p.bottleneck;

    if (p.gating_mode == GatingMode::gated)
        gating = std::make_unique<GatingActivation> (activation, make_activation (p.secondary_activation), p.bottleneck);
    else if (p.gating_mode == GatingMode::blended)
        blending = std::make_unique<BlendingActivation> (activation, make_activation (p.secondary_activation), p.bottleneck);

    // Each FiLM is sized for the rows it modulates: the convolution input (channels), the
    // convolution or mixin output (width), the condition (condition_size), or the activation
    // output (bottleneck).
    conv_pre_film = make_film (p.conv_pre_film, p.condition_size, p.channels);
    conv_post_film = make_film (p.conv_post_film, p.condition_size, width);
    input_mixin_pre_film = make_film (p.input_mixin_pre_film, p.condition_size, p.condition_size);
    input_mixin_post_film = make_film (p.input_mixin_post_film, p.condition_size, width);
    activation_pre_film = make_film (p.activation_pre_film, p.condition_size, width);
    activation_post_film = make_film (p.activation_post_film, p.condition_size, p.bottleneck);
    // The post FiLMs are built only alongside their 1x1; the checks above have already thrown when
    // one is active without it.
    if (layer1x1)
        layer1x1_post_film = make_film (p.layer1x1_post_film, p.condition_size, p.channels);
    if (head1x1)
        head1x1_post_film = make_film (p.head1x1_post_film, p.condition_size, p.head1x1.out_channels);

    // With one condition row and a full mixin, the mixin is a single column, so its contribution
    // is an outer product with the condition row.
    mixin_is_outer_product = p.condition_size == 1 && ! input_mixin.is_depthwise();
    // Fusion is allowed only when nothing modulates the convolution output or the mixin
    // separately; conv_pre_film still fits because it only changes what is written into the
    // history.
    fused_conv = ! conv_post_film && ! input_mixin_pre_film && ! input_mixin_post_film;
    fused_layer1x1 = layer1x1 && ! layer1x1_post_film;
    // Offsets are relative to the current column. With channels 2, condition 1 (column 3), kernel
    // 3 and dilation 2, taps 0, 1 and 2 start at -12, -6 and 0, and the condition starts at 2.
    if (fused_conv)
    {
        // Tap k reads (K - 1 - k) x dilation columns back; the condition sits
        // below the input in the current column.
        const long column = p.channels + p.condition_size;
        look_back = (p.kernel_size - 1) * p.dilation;
        // One product row per hidden row, and one input per tap and channel, followed by the
        // condition rows.
        conv_mixin_product.set_shape (width, p.kernel_size * p.channels + p.condition_size);
        for (int k = 0; k < p.kernel_size; ++k)
            for (int s = 0; s < p.channels; ++s)
                conv_mixin_product.set_input_offset (k * p.channels + s, -static_cast<long> (p.kernel_size - 1 - k) * p.dilation * column + s);
        for (int s = 0; s < p.condition_size; ++s)
            conv_mixin_product.set_input_offset (p.kernel_size * p.channels + s, p.channels + s);
    }
    // Gating needs both halves of hidden before any activation, and activation_pre_film must run
    // before it, so either case rules out folding the activation into the product.
    if (fused_conv && p.gating_mode == GatingMode::none && ! activation_pre_film)
    {
        kernels::ActivationKind kind {};
        std::vector<float> slopes;
        fused_activation = kernel_activation (p.activation, width, kind, slopes);
        if (fused_activation)
            conv_mixin_product.set_activation (kind, slopes);
        // The product adds into the head sum only when the head is exactly the activated hidden
        // rows.
        fused_head_sum = fused_activation && head_from_hidden && ! activation_post_film;
    }
    if (fused_layer1x1)
    {
        // Input offsets 0 to bottleneck-1 read the activation output A from the top of each hidden
        // column.
        layer1x1_product.set_shape (p.channels, p.bottleneck);
        for (int s = 0; s < p.bottleneck; ++s)
            layer1x1_product.set_input_offset (s, s);
    }
}

// Copies the sub-layers' weights into the fused products, using the same tap-major column order k
// x channels + s that the constructor gave the offsets. Depthwise layers become diagonal matrices.
void Layer::pack_weights()
{
    if (fused_conv)
    {
        const int taps = conv.get_kernel_size();
        const int in = channels;
        for (int k = 0; k < taps; ++k)
            for (int r = 0; r < width; ++r)
                for (int s = 0; s < in; ++s)
                {
                    const float w = conv.is_depthwise() ? (r == s ? conv.get_depthwise_weights (k) (r) : 0.0f)
                                                        : conv.get_tap_weights (k) (r, s);
                    conv_mixin_product.set_weight (r, k * in + s, w);
                }
        for (int r = 0; r < width; ++r)
            for (int s = 0; s < condition_size; ++s)
            {
                const float w = input_mixin.is_depthwise() ? (r == s ? input_mixin.get_depthwise_weight() (r) : 0.0f)
                                                           : input_mixin.get_weight() (r, s);
                conv_mixin_product.set_weight (r, taps * in + s, w);
            }
        for (int r = 0; r < width; ++r)
            conv_mixin_product.set_bias (r, conv.get_bias() (r));
        // Repacking drops any held warm frame, so has_warm_frame reports false until
        // keep_warm_frame runs again.
        warm_frame_held = false;
    }
    if (fused_layer1x1)
    {
        for (int r = 0; r < channels; ++r)
        {
            for (int s = 0; s < bottleneck; ++s)
                layer1x1_product.set_weight (r, s, layer1x1->is_depthwise() ? (r == s ? layer1x1->get_depthwise_weight() (r) : 0.0f)
                                                                            : layer1x1->get_weight() (r, s));
            layer1x1_product.set_bias (r, layer1x1->get_bias() (r));
        }
    }
}

// On the fused path this keeps the newest written column (input above condition), or zeros when
// nothing has been written since the buffer was sized or compacted.
void Layer::keep_warm_frame()
{
    if (channel_layout)
    {
        channel_history.copy_newest (channel_warm_frame);
        warm_frame_held = true;
    }
    else if (fused_conv)
    {
        if (write_position > 0)
            warm_frame = history.col (write_position - 1);
        else
            warm_frame.setZero (history.rows());
        warm_frame_held = true;
    }
    else
        conv.keep_warm_frame();
}

// Filling every column with the kept frame makes the next frames' look-back read it as steady
// history; writing restarts after the first look_back columns.
void Layer::refill_with_warm_frame()
{
    if (channel_layout)
        channel_history.restore (channel_warm_frame);
    else if (fused_conv)
    {
        history.colwise() = warm_frame;
        write_position = look_back;
    }
    else
        conv.refill_with_warm_frame();
}

bool Layer::has_warm_frame() const noexcept
{
    return fused_conv ? warm_frame_held : conv.has_warm_frame();
}

// History gets size + 2 x look_back columns, e.g. 64 + 8 = 72 for look_back 4. Writing starts at
// look_back, so the first taps read zeroed columns as silence.
void Layer::set_max_buffer_size (int size)
{
    if (channel_layout)
    {
        channel_history.reset (channels, look_back, size);
        channel_hidden.reset (width, size);
        // One input pointer per product input, refilled on every process_channels call.
        conv_inputs.assign (static_cast<std::size_t> (conv_mixin_product.get_depth()), nullptr);
        return;
    }
    if (fused_conv)
    {
        history.setZero (channels + condition_size, size + 2 * look_back);
        write_position = look_back;
    }
    else
    {
        conv.set_max_buffer_size (size);
        input_mixin.set_max_buffer_size (size);
    }
    hidden.setZero (width, size);
    // A fused layer1x1 never runs the PointwiseConv itself, so that buffer is left unsized.
    if (layer1x1 && ! fused_layer1x1)
        layer1x1->set_max_buffer_size (size);
    residual_out.setZero (channels, size);
    if (head1x1)
        head1x1->set_max_buffer_size (size);
    head_out.setZero (head_width, size);
    if (gating)
        gating->set_max_buffer_size (size);
    if (blending)
        blending->set_max_buffer_size (size);
    for (auto* film : { conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(), input_mixin_post_film.get(),
                        activation_pre_film.get(), activation_post_film.get(), layer1x1_post_film.get(),
                        head1x1_post_film.get() })
        if (film != nullptr)
            film->set_max_buffer_size (size);
}

void Layer::set_weights (WeightCursor& weights)
{
    // Weights are consumed in a fixed order from the cursor: convolution, mixin, layer1x1,
    // head1x1, then the present FiLMs in the listed order.
    conv.set_weights (weights);
    input_mixin.set_weights (weights);
    if (layer1x1)
        layer1x1->set_weights (weights);
    if (head1x1)
        head1x1->set_weights (weights);
    for (auto* film : { conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(), input_mixin_post_film.get(),
                        activation_pre_film.get(), activation_post_film.get(), layer1x1_post_film.get(),
                        head1x1_post_film.get() })
        if (film != nullptr)
            film->set_weights (weights);
    // Packing waits until every sub-layer has its weights.
    pack_weights();
}

// Returns the first new column with its condition rows filled; the caller writes the input rows.
// When n frames would not fit, the newest look_back columns move to the front: with 72 columns,
// look_back 4, write position 70 and n 8, columns 66 to 69 become 0 to 3 and writing resumes at 4.
float* Layer::input_columns (const ConstMatrixView& condition, int n)
{
    if (write_position + n > history.cols())
    {
        // Only the newest look_back columns are read again; they lie after the front.
        if (look_back > 0)
            history.leftCols (look_back) = history.middleCols (write_position - look_back, look_back);
        write_position = look_back;
    }
    // The condition beneath each frame's input, with plain loops: the columns
    // are short and not vector-aligned, where a block copy spends its time lining up.
    const long rows = history.rows();
    float* first = history.data() + static_cast<long> (write_position) * rows;
    const long condition_stride = condition.outerStride();
    const float* source = condition.data();
    float* column = first;
    for (int j = 0; j < n; ++j, column += rows, source += condition_stride)
        for (long r = 0; r < condition_size; ++r)
            column[channels + r] = source[r];
    return first;
}

// Returns true only when the product has already added this layer's activated hidden rows into
// head_sum, so the caller must not add them again.
bool Layer::process (const ConstMatrixView& input, const ConstMatrixView& condition, int n, Eigen::MatrixXf* head_sum)
{
    const bool add_head = fused_head_sum && head_sum != nullptr;
    if (fused_conv)
    {
        // hidden = bias + sum over taps of W_k x input(delay k) + mixin x condition, in one product.
        if (conv_pre_film)
            conv_pre_film->process (input, condition, n);
        float* column = input_columns (condition, n);
        // The pre-FiLM output is packed with channels rows per column; a caller's view may have a
        // larger outer stride.
        const float* source = conv_pre_film ? conv_pre_film->get_output().data() : input.data();
        const long source_stride = conv_pre_film ? channels : static_cast<long> (input.outerStride());
        const long rows = history.rows();
        for (int j = 0; j < n; ++j, column += rows, source += source_stride)
            for (long r = 0; r < channels; ++r)
                column[r] = source[r];
        // The product starts at the current column, and its negative offsets reach back into
        // earlier columns for the delayed taps.
        conv_mixin_product.run (history.col (write_position).data(), rows, n, hidden.data(), width, nullptr, 0,
                                add_head ? head_sum->data() : nullptr, add_head ? head_sum->rows() : 0);
        // The write position advances only after the product, so the next call's look-back
        // includes these frames.
        write_position += n;
    }
    else
        process_convolution_and_mixin (input, condition, n);
    finish (input, condition, n);
    return add_head;
}

// Channel-major path: each input row is a separate pointer into channel_history or the condition
// rather than a column of one matrix.
void Layer::process_channels (const float* const* condition, int n, float* residual, long residual_stride, float* head_sum,
                              long head_sum_stride) noexcept
{
    // Tap k reads (K - 1 - k) x dilation frames back; the condition's rows follow the taps.
    const int taps = conv.get_kernel_size();
    std::size_t d = 0;
    for (int k = 0; k < taps; ++k)
        for (int s = 0; s < channels; ++s)
            conv_inputs[d++] = channel_history.delayed (s, (taps - 1 - k) * conv.get_dilation());
    for (int s = 0; s < condition_size; ++s)
        conv_inputs[d++] = condition[s];
    conv_mixin_product.run_channels (conv_inputs.data(), n, channel_hidden.data(), channel_hidden.stride(), nullptr, 0, head_sum,
                                     head_sum_stride);
    // The activation output A is hidden's first `bottleneck` rows.
    layer1x1_product.run_channels (channel_hidden.rows(), n, residual, residual_stride, channel_history.delayed (0, 0),
                                   channel_history.stride());
    // The history advances only after both products have read the current frames.
    channel_history.advance (n);
}

// Unfused path: runs the separate convolution and mixin objects and leaves their sum in hidden.
void Layer::process_convolution_and_mixin (const ConstMatrixView& input, const ConstMatrixView& condition, int n)
{
    // Convolution (of the modulated input when conv_pre_film is present).
    if (conv_pre_film)
    {
        conv_pre_film->process (input, condition, n);
        conv.process (conv_pre_film->get_output(), n);
    }
    else
        conv.process (input, n);

    if (conv_post_film)
        conv_post_film->process_in_place (conv.get_output().leftCols (n), condition, n);

    auto h = hidden.leftCols (n);
    const bool mixin_separate = input_mixin_pre_film || input_mixin_post_film;
    if (mixin_separate)
    {
        if (input_mixin_pre_film)
        {
            // The condition is modulated by itself, so this FiLM's width is condition_size.
            input_mixin_pre_film->process (condition, condition, n);
            input_mixin.process (input_mixin_pre_film->get_output(), n);
        }
        else
            input_mixin.process (condition, n);
        if (input_mixin_post_film)
            input_mixin_post_film->process_in_place (input_mixin.get_output().leftCols (n), condition, n);
        h = conv.get_output().leftCols (n) + input_mixin.get_output().leftCols (n);
    }
    else if (mixin_is_outer_product)
    {
        // hidden = conv + mixin x condition in one pass, the mixin being one column.
        h = conv.get_output().leftCols (n) + input_mixin.get_weight().col (0).lazyProduct (condition.row (0).head (n));
    }
    else
    {
        // General case: a full mixin product of the condition.
        input_mixin.process (condition, n);
        h = conv.get_output().leftCols (n) + input_mixin.get_output().leftCols (n);
    }
}

// Shared tail of both paths; on entry, hidden holds convolution plus mixin for n columns.
void Layer::finish (const ConstMatrixView& input, const ConstMatrixView& condition, int n)
{
    auto h = hidden.leftCols (n);
    if (activation_pre_film)
        activation_pre_film->process_in_place (h, condition, n);

    // Activation; A is hidden's top `bottleneck` rows afterwards.
    auto a = hidden.topRows (bottleneck).leftCols (n);
    // In gated and blended modes, a is the top of h, so the result overwrites the first half of
    // hidden.
    switch (gating_mode)
    {
        case GatingMode::none:
            // By channel, as in the gated and blended modes (unless the product already applied it).
            if (! fused_activation)
                apply_by_channel (*activation, needs_column_walk (*activation, static_cast<int> (h.rows())), MatrixBlock (h));
            break;
        case GatingMode::gated:
            gating->apply (h, a);
            break;
        case GatingMode::blended:
            blending->apply (h, a);
            break;
    }
    if (activation_post_film)
        activation_post_film->process_in_place (a, condition, n);

    // Residual path: without layer1x1 the input passes through unchanged.
    auto residual = residual_out.leftCols (n);
    if (fused_layer1x1)
    {
        // One product computes layer1x1 of A plus the input, with the input passed as the addend.
        layer1x1_product.run (hidden.data(), width, n, residual_out.data(), channels, input.data(), input.outerStride());
    }
    else if (layer1x1)
    {
        layer1x1->process (a, n);
        if (layer1x1_post_film)
            layer1x1_post_film->process_in_place (layer1x1->get_output().leftCols (n), condition, n);
        residual = input.leftCols (n) + layer1x1->get_output().leftCols (n);
    }
    else
        residual = input.leftCols (n);

    // Head path.
    if (head1x1)
    {
        head1x1->process (a, n);
        if (head1x1_post_film)
            head1x1_post_film->process_in_place (head1x1->get_output().leftCols (n), condition, n);
        head_out.leftCols (n) = head1x1->get_output().leftCols (n);
    }
    else if (! head_from_hidden)
        head_out.leftCols (n) = a;
}
} // namespace nam::wavenet
