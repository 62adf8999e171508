/*
 * Checks the WaveNet model and its config parser against a reference written out in doubles.
 * RefConv, RefFiLM, RefLayer, RefArray and RefWaveNet rebuild the network from the parsed
 * configuration, drawing random weights in the order the model reads them, so one weight vector
 * feeds both the reference and the real model. The parameterized suite runs each configuration
 * through both and compares them frame by frame, then checks that process_block allocates nothing
 * after Reset. Further tests cover block-size independence, warm-up, where the head scale sits,
 * weight-count errors, the receptive field, legacy config forms, and a table of refusal messages.
 */
#include "nam/wavenet_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HeapWatch.h"

namespace
{
using nlohmann::json;
using nam::wavenet::GatingMode;
using nam::wavenet::LayerArrayParams;

// Every model is parsed, created and reset at this rate. The condition_rate refusal depends on a
// condition document at 44100 differing from it.
constexpr double rate = 48000.0;

//==============================================================================
// A direct reference: whole signals as [frame][channel] vectors of doubles,
// every convolution and modulation written out as the equations read.
using Frame = std::vector<double>;
using Signal = std::vector<Frame>;

// Builds a signal of `frames` frames, each `rows` wide and all zero. The reference convolutions
// start from this and accumulate into it.
Signal zeros (std::size_t frames, int rows)
{
    return Signal (frames, Frame (static_cast<std::size_t> (rows), 0.0));
}

// Draws random weights and records them in file order.
struct WeightSource
{
    // A fixed seed fixes the whole draw sequence, so two sources with the same seed yield
    // identical weight vectors.
    explicit WeightSource (unsigned seed) : random (seed) {}
    double next()
    {
        // The draw is kept as a float, the type the model receives. The float is widened to double
        // for the return, so the reference computes with exactly the values the model gets.
        const float w = distribution (random);
        weights.push_back (w);
        return w;
    }
    std::mt19937 random;
    // Zero-mean with spread 0.4. This keeps activations away from saturation so differences show
    // up in the comparison.
    std::normal_distribution<float> distribution { 0.0f, 0.4f };
    // Holds every drawn weight in draw order. RefWaveNet copies this out as the weight vector
    // handed to the real model.
    std::vector<float> weights;
};

struct RefConv
{
    int in = 0, out = 0, kernel = 1, dilation = 1;
    // Entries that lie outside a group's block stay zero. A grouped convolution thus becomes a
    // dense one with block-diagonal weights, and run needs no group logic.
    std::vector<std::vector<std::vector<double>>> w; // [tap][out][in]
    Frame bias;

    // File order: per group, output row, input column, tap; then the bias.
    void read (WeightSource& source, int in_, int out_, int kernel_, int dilation_, int groups, bool with_bias)
    {
        in = in_, out = out_, kernel = kernel_, dilation = dilation_;
        // Zeroing the whole tensor first is what leaves the cross-group entries at zero, because
        // the loops below only write inside each group's block.
        w.assign (static_cast<std::size_t> (kernel), std::vector<std::vector<double>> (static_cast<std::size_t> (out), Frame (static_cast<std::size_t> (in), 0.0)));
        // These are the per-group output and input widths, found by integer division. Widths that
        // groups do not divide are refused by the model, as the groups_not_dividing refusal shows.
        const int op = out / groups, ip = in / groups;
        // The draw order has the tap innermost and the group outermost. For example, in=out=4 with
        // groups=2 and kernel 3 draws 2*2*2*3 = 24 weights and then 4 biases.
        for (int g = 0; g < groups; ++g)
            for (int r = 0; r < op; ++r)
                for (int s = 0; s < ip; ++s)
                    for (int k = 0; k < kernel; ++k)
                        w[static_cast<std::size_t> (k)][static_cast<std::size_t> (g * op + r)][static_cast<std::size_t> (g * ip + s)] = source.next();
        // Without a bias the biases stay zero, so run adds nothing and no weights are drawn for
        // them.
        bias.assign (static_cast<std::size_t> (out), 0.0);
        if (with_bias)
            for (auto& b : bias)
                b = source.next();
    }

    // Causal: frames before the start are zero.
    Signal run (const Signal& x) const
    {
        Signal y = zeros (x.size(), out);
        for (std::size_t t = 0; t < x.size(); ++t)
            for (int r = 0; r < out; ++r)
            {
                // Each output row starts from its bias and then sums every tap over every input
                // column.
                double acc = bias[static_cast<std::size_t> (r)];
                for (int k = 0; k < kernel; ++k)
                {
                    // Tap k reads frame t-(kernel-1-k)*dilation, so the last tap is the current
                    // frame. With kernel 3 and dilation 2 at t=5, the taps read frames 1, 3 and 5.
                    const long back = static_cast<long> (t) - static_cast<long> (kernel - 1 - k) * dilation;
                    // Taps that reach before frame 0 are skipped, which treats the signal as zero
                    // before its start. At t=1 with kernel 3 and dilation 2, the first two taps
                    // land on -3 and -1 and contribute nothing.
                    if (back < 0)
                        continue;
                    for (int s = 0; s < in; ++s)
                        acc += w[static_cast<std::size_t> (k)][static_cast<std::size_t> (r)][static_cast<std::size_t> (s)] * x[static_cast<std::size_t> (back)][static_cast<std::size_t> (s)];
                }
                y[t][static_cast<std::size_t> (r)] = acc;
            }
        return y;
    }
};

struct RefFiLM
{
    // RefLayer sets `active`, not read; an inactive FiLM is bypassed and draws no weights. `shift`
    // adds a second block of dim rows that is added after scaling.
    bool active = false, shift = false;
    int dim = 0;
    RefConv conv;

    // The FiLM is a biased 1x1 convolution from the condition to dim rows, or 2*dim rows when
    // shifting, using the FiLM's own groups.
    void read (WeightSource& source, const nam::wavenet::FiLMParams& p, int condition_size, int dim_)
    {
        dim = dim_, shift = p.shift;
        conv.read (source, condition_size, shift ? 2 * dim : dim, 1, 1, p.groups, true);
    }

    Signal apply (const Signal& x, const Signal& condition) const
    {
        // For each frame, the first dim rows of p are the scales and, when shifting, rows
        // dim..2*dim-1 are the offsets.
        const Signal p = conv.run (condition);
        // The output starts as a copy of x, and each of the first dim rows is then replaced by
        // scale*x+offset.
        Signal y = x;
        for (std::size_t t = 0; t < x.size(); ++t)
            for (int r = 0; r < dim; ++r)
                y[t][static_cast<std::size_t> (r)] = p[t][static_cast<std::size_t> (r)] * x[t][static_cast<std::size_t> (r)]
                                                    + (shift ? p[t][static_cast<std::size_t> (dim + r)] : 0.0);
        return y;
    }
};

// The activations the table uses, as functions of value and row.
double activate (const nam::ActivationConfig& config, double x, int row)
{
    using nam::ActivationType;
    // The row matters only for PReLU. Every other activation is a pure function of the value.
    switch (config.type)
    {
        case ActivationType::Tanh: return std::tanh (x);
        case ActivationType::ReLU: return x > 0 ? x : 0.0;
        case ActivationType::Sigmoid: return 1.0 / (std::exp (-x) + 1.0);
        case ActivationType::SiLU: return x / (std::exp (-x) + 1.0);
        case ActivationType::Softsign: return x / (std::fabs (x) + 1.0);
        case ActivationType::Hardtanh: return std::min (1.0, std::max (-1.0, x));
        // When the config gives no slope, LeakyReLU falls back to a negative slope of 0.01.
        case ActivationType::LeakyReLU: return x > 0 ? x : config.negative_slope.value_or (0.01f) * x;
        case ActivationType::PReLU:
        {
            const auto& slopes = *config.negative_slopes;
            // The slope list is indexed by row modulo its length. With three slopes and four rows,
            // row 3 uses the first slope again.
            return x > 0 ? x : slopes[static_cast<std::size_t> (row) % slopes.size()] * x;
        }
        // An activation type outside this switch marks the test failed and passes the value
        // through unchanged, so the run can still finish.
        default: ADD_FAILURE() << "activation not in the reference"; return x;
    }
}

// Takes the signal by value and returns the activated copy, applying each row's activation with
// its row index.
Signal activate (const nam::ActivationConfig& config, Signal x)
{
    for (auto& frame : x)
        for (std::size_t r = 0; r < frame.size(); ++r)
            frame[r] = activate (config, frame[r], static_cast<int> (r));
    return x;
}

struct RefLayer
{
    // `channels` is the residual width and `bottleneck` the width after gating. Head and layer1x1
    // inputs are bottleneck wide.
    int channels, bottleneck;
    GatingMode mode;
    nam::ActivationConfig primary, secondary;
    RefConv conv, mixin, layer1x1, head1x1;
    bool has_layer1x1, has_head1x1;
    // The indices are 0 conv pre, 1 conv post, 2 input mixin pre, 3 input mixin post, 4 activation
    // pre, 5 activation post, 6 layer1x1 post and 7 head1x1 post.
    RefFiLM films[8]; // in position order

    // Weights are drawn in this fixed order: conv, input mixin, layer1x1, head1x1, then each
    // active FiLM by position. This order must match how the model consumes its weight vector, or
    // every later weight shifts and the comparison fails.
    RefLayer (const LayerArrayParams& p, std::size_t i, WeightSource& source)
        : channels (p.channels), bottleneck (p.bottleneck), mode (p.gating_modes[i]), primary (p.activation_configs[i]),
          secondary (p.secondary_activation_configs[i]), has_layer1x1 (p.layer1x1.active), has_head1x1 (p.head1x1.active)
    {
        // Gated and blended layers need twice the bottleneck: the top half is activated and the
        // bottom half drives the gate.
        const int width = mode == GatingMode::none ? bottleneck : 2 * bottleneck;
        conv.read (source, channels, width, p.kernel_sizes[i], p.dilations[i], p.groups_input, true);
        // The input mixin maps the condition to the same width as the conv, with no bias, so the
        // two can be added row by row.
        mixin.read (source, p.condition_size, width, 1, 1, p.groups_input_mixin, false);
        if (has_layer1x1)
            layer1x1.read (source, bottleneck, channels, 1, 1, p.layer1x1.groups, true);
        if (has_head1x1)
            head1x1.read (source, bottleneck, p.head1x1.out_channels, 1, 1, p.head1x1.groups, true);
        const nam::wavenet::FiLMParams* params[8] = { &p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film,
                                                      &p.input_mixin_post_film, &p.activation_pre_film,
                                                      &p.activation_post_film, &p.layer1x1_post_film, &p.head1x1_post_film };
        // This is each FiLM's row count in position order. The input mixin pre-FiLM acts on the
        // condition itself, so its dim is condition_size.
        const int dims[8] = { channels, width, p.condition_size, width, width, bottleneck, channels, p.head1x1.out_channels };
        for (int f = 0; f < 8; ++f)
        {
            // The layer1x1 and head1x1 post-FiLMs count only when their 1x1 exists. Otherwise they
            // draw no weights and are bypassed.
            films[f].active = params[f]->active && (f != 6 || has_layer1x1) && (f != 7 || has_head1x1);
            if (films[f].active)
                films[f].read (source, *params[f], p.condition_size, dims[f]);
        }
    }

    // An inactive FiLM returns its input unchanged, so run can apply all eight positions
    // unconditionally.
    Signal film (int f, const Signal& x, const Signal& c) const { return films[f].active ? films[f].apply (x, c) : x; }

    // Returns {residual, head}.
    std::pair<Signal, Signal> run (const Signal& x, const Signal& c) const
    {
        // The conv path is post-FiLM(conv(pre-FiLM(x))), with both FiLMs driven by the condition
        // c.
        const Signal z = film (1, conv.run (film (0, x, c)), c);
        // The mixin path modulates the condition c before mixing it in, so here c is both the
        // signal and its own modulator.
        const Signal m = film (3, mixin.run (film (2, c, c)), c);
        Signal h = z;
        for (std::size_t t = 0; t < h.size(); ++t)
            for (std::size_t r = 0; r < h[t].size(); ++r)
                h[t][r] += m[t][r];
        h = film (4, h, c);

        Signal a = zeros (x.size(), bottleneck);
        for (std::size_t t = 0; t < x.size(); ++t)
            for (int r = 0; r < bottleneck; ++r)
            {
                const double top = h[t][static_cast<std::size_t> (r)];
                // With no gating, the bottleneck rows are simply the primary activation of the
                // pre-activation rows.
                if (mode == GatingMode::none)
                    a[t][static_cast<std::size_t> (r)] = activate (primary, top, r);
                else
                {
                    // The gate value comes from the secondary activation applied to the matching
                    // row in the bottom half, bottleneck+r.
                    const double g = activate (secondary, h[t][static_cast<std::size_t> (bottleneck + r)], r);
                    // Gated mode multiplies the activated top by the gate. Blended mode mixes the
                    // activated and raw top by the gate, so g=1 gives the activated value and g=0
                    // gives the raw top.
                    a[t][static_cast<std::size_t> (r)] = mode == GatingMode::gated ? activate (primary, top, r) * g
                                                                                   : activate (primary, top, r) * g + top * (1.0 - g);
                }
            }
        a = film (5, a, c);

        // The residual begins as the layer input. With no layer1x1 it passes through unchanged,
        // which is why the model then requires bottleneck to equal channels.
        Signal residual = x;
        if (has_layer1x1)
        {
            const Signal l = film (6, layer1x1.run (a), c);
            for (std::size_t t = 0; t < x.size(); ++t)
                for (int r = 0; r < channels; ++r)
                    residual[t][static_cast<std::size_t> (r)] += l[t][static_cast<std::size_t> (r)];
        }
        // Without a head1x1, the head is the gated rows themselves, so the array's head width is
        // the bottleneck.
        Signal head = has_head1x1 ? film (7, head1x1.run (a), c) : a;
        return { residual, head };
    }
};

struct RefArray
{
    // `rechannel` maps the array input to its channels. `head_rechannel` maps the summed layer
    // heads to head_size using the array's head kernel and dilation.
    RefConv rechannel, head_rechannel;
    std::vector<RefLayer> layers;

    RefArray (const LayerArrayParams& p, WeightSource& source)
    {
        // Drawn first with no bias. The layers follow, and the head rechannel comes last; this
        // order has to match the model's weight order.
        rechannel.read (source, p.input_size, p.channels, 1, 1, 1, false);
        for (std::size_t i = 0; i < p.dilations.size(); ++i)
            layers.emplace_back (p, i, source);
        // head_width() is the width being summed: head1x1.out_channels when that is active, else
        // the bottleneck.
        head_rechannel.read (source, p.head_width(), p.head_size, p.head_kernel_size, p.head_dilation, 1, p.head_bias);
    }
};

// The whole model, built from the parsed configuration, drawing its weights
// (and the document of its condition model) from the source as it goes.
struct RefWaveNet
{
    std::vector<RefArray> arrays;
    std::vector<RefConv> head_convs;
    nam::ActivationConfig head_activation;
    // Set only when a condition document is passed. Its output then replaces the raw input as
    // every layer's condition.
    std::unique_ptr<RefWaveNet> condition_model;
    // Filled from the last drawn weight, not from the config's head_scale.
    double head_scale = 0.0;
    std::vector<float> weights;

    RefWaveNet (const json& config, unsigned seed, json* condition_document = nullptr)
    {
        // The condition model is built from the document's config with seed+100 and its own
        // source. Its weights are written back into the caller's document under "weights", so the
        // real model parses the same condition weights.
        if (condition_document != nullptr)
        {
            const json& inner = (*condition_document)["config"];
            condition_model = std::make_unique<RefWaveNet> (inner, seed + 100);
            (*condition_document)["weights"] = condition_model->weights;
        }
        WeightSource source (seed);
        // Shapes only: the condition model is built by the test separately.
        json shapes = config;
        // Erasing condition_dsp from the copy lets the parse read only this model's shapes,
        // without needing the condition document's weights.
        shapes.erase ("condition_dsp");
        const auto parsed = nam::wavenet::read_wavenet_config (shapes, rate);
        for (const auto& p : parsed.layers)
            arrays.emplace_back (p, source);
        // The optional post-stack head is a chain of biased convolutions with dilation 1. The
        // first takes in_channels, the last gives out_channels, and every other width is
        // `channels`.
        if (parsed.head)
        {
            head_activation = parsed.head->activation;
            const auto& k = parsed.head->kernel_sizes;
            for (std::size_t i = 0; i < k.size(); ++i)
            {
                head_convs.emplace_back();
                head_convs.back().read (source, i == 0 ? parsed.head->in_channels : parsed.head->channels,
                                        i + 1 == k.size() ? parsed.head->out_channels : parsed.head->channels, k[i], 1, 1, true);
            }
        }
        // The head scale is drawn after every convolution's weights, making it the final entry of
        // the weight vector.
        head_scale = source.next();
        weights = source.weights;
    }

    Signal run (const Signal& x) const
    {
        // Without a condition model, the input signal is its own condition.
        const Signal condition = condition_model ? condition_model->run (x) : x;
        Signal array_input = x, heads;
        for (std::size_t k = 0; k < arrays.size(); ++k)
        {
            const auto& array = arrays[k];
            Signal layer_input = array.rechannel.run (array_input);
            // The first array's head sum starts at zero. Each later array starts from the previous
            // array's head rechannel output, so heads chain across arrays, and this needs matching
            // widths.
            Signal sum = k == 0 ? zeros (x.size(), static_cast<int> (array.head_rechannel.in)) : heads;
            for (const auto& layer : array.layers)
            {
                // Each layer adds its head into the running sum and hands its residual on as the
                // next layer's input.
                auto [residual, head] = layer.run (layer_input, condition);
                for (std::size_t t = 0; t < x.size(); ++t)
                    for (std::size_t r = 0; r < sum[t].size(); ++r)
                        sum[t][r] += head[t][r];
                layer_input = residual;
            }
            heads = array.head_rechannel.run (sum);
            // The next array's input is the last layer's residual, not the head output.
            array_input = layer_input;
        }
        // The head scale multiplies the final array's head output before any post-stack head.
        for (auto& frame : heads)
            for (auto& v : frame)
                v *= head_scale;
        for (const auto& conv : head_convs)
            heads = conv.run (activate (head_activation, heads));
        return heads;
    }
};

//==============================================================================
Signal random_signal (std::size_t frames, int channels, unsigned seed)
{
    // The seeded generator makes the same seed give the same signal, so separate models in a test
    // see identical input.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    Signal x = zeros (frames, channels);
    for (auto& frame : x)
        for (auto& v : frame)
            v = uniform (random);
    return x;
}

// Runs the model over the signal in blocks of `block` frames.
Signal run_model (nam::DSP& model, const Signal& x, int block)
{
    // The signal is stored frame-major, while the model takes one buffer per channel, so each
    // block is transposed in and out.
    const int in = model.get_in_channels(), out = model.get_out_channels();
    Signal y = zeros (x.size(), out);
    std::vector<std::vector<double>> in_buffers (static_cast<std::size_t> (in), std::vector<double> (static_cast<std::size_t> (block)));
    std::vector<std::vector<double>> out_buffers (static_cast<std::size_t> (out), std::vector<double> (static_cast<std::size_t> (block)));
    std::vector<double*> in_pointers, out_pointers;
    for (auto& b : in_buffers)
        in_pointers.push_back (b.data());
    for (auto& b : out_buffers)
        out_pointers.push_back (b.data());
    // The last block may be short. For example, 300 frames in blocks of 37 give eight full blocks
    // and a final block of 4 frames.
    for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t> (block))
    {
        const int n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), x.size() - start));
        for (int c = 0; c < in; ++c)
            for (int j = 0; j < n; ++j)
                in_buffers[static_cast<std::size_t> (c)][static_cast<std::size_t> (j)] = x[start + static_cast<std::size_t> (j)][static_cast<std::size_t> (c)];
        // n never exceeds `block`, the size the buffers were allocated with.
        model.process_block (in_pointers.data(), out_pointers.data(), n);
        for (int c = 0; c < out; ++c)
            for (int j = 0; j < n; ++j)
                y[start + static_cast<std::size_t> (j)][static_cast<std::size_t> (c)] = out_buffers[static_cast<std::size_t> (c)][static_cast<std::size_t> (j)];
    }
    return y;
}

std::unique_ptr<nam::DSP> make_model (const json& config, const std::vector<float>& weights)
{
    // Parses the config, then creates the model with the given weights at the test rate.
    auto model = nam::wavenet::parse_wavenet_config (config, rate)->create (weights, rate);
    // With warm-up off, the model starts from zero state, matching the reference, which treats
    // frames before the start as zero.
    model->set_warm_up_on_reset (false);
    return model;
}

void expect_close (const Signal& actual, const Signal& expected, double tolerance)
{
    // ASSERT stops at the first size or value mismatch, so a shape error is not followed by a
    // flood of out-of-range reads.
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t t = 0; t < actual.size(); ++t)
    {
        ASSERT_EQ (actual[t].size(), expected[t].size());
        for (std::size_t c = 0; c < actual[t].size(); ++c)
            ASSERT_NEAR (actual[t][c], expected[t][c], tolerance * (1.0 + std::fabs (expected[t][c])))
                << "frame " << t << " channel " << c;
    }
}

//==============================================================================
// Configurations: each option at least once, and some together.
json film (bool shift, int groups = 1)
{
    // Builds an active FiLM entry with an explicit shift and group count.
    return json { { "active", true }, { "shift", shift }, { "groups", groups } };
}

json array (int input_size, int condition_size, int channels, int head_size)
{
    // The defaults are kernel 3, two layers at dilations 1 and 2, the legacy head_size/head_bias
    // head form, and Tanh.
    return json { { "input_size", input_size }, { "condition_size", condition_size }, { "channels", channels },
                  { "head_size", head_size },   { "head_bias", true },                { "kernel_size", 3 },
                  { "dilations", { 1, 2 } },    { "activation", "Tanh" } };
}

json single (json layer_array, int in_channels = 1)
{
    // Wraps one layer array into a whole config. The head_scale of 0.5 is overridden by the last
    // weight.
    return json { { "layers", { std::move (layer_array) } }, { "head_scale", 0.5 }, { "in_channels", in_channels } };
}

void set_all_films (json& a, const json& value)
{
    // Sets all eight FiLM positions to the same value, in the same order RefLayer reads them.
    for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
        a[key] = value;
}

struct Case
{
    std::string name;
    std::function<json()> config;
    // When true, the test hands the config's condition_dsp document to the reference, which fills
    // in its weights.
    bool condition_model = false;
};

// Lets gtest print a case by its name.
std::ostream& operator<< (std::ostream& os, const Case& c)
{
    return os << c.name;
}

std::vector<Case> configuration_table()
{
    return {
        { "plain_tanh_with_layer1x1", [] { return single (array (1, 1, 3, 2)); } },
        // Three slopes do not divide four channels: each channel still takes its own slope.
        { "prelu_slopes_by_channel_without_gating",
          []
          {
              auto a = array (1, 1, 4, 2);
              // PReLU given as an object with per-row negative slopes. Through the modulo in
              // activate, four channels use 0.1, 0.3, 0.5, 0.1.
              a["activation"] = { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.3, 0.5 } } };
              return single (a);
          } },
        { "gated_without_layer1x1",
          []
          {
              auto a = array (1, 1, 4, 2);
              a["gating_mode"] = "gated";
              a["secondary_activation"] = "Sigmoid";
              // With layer1x1 off, the bottleneck stays at its default, equal to channels, which
              // the model requires.
              a["layer1x1"] = { { "active", false }, { "groups", 1 } };
              return single (a);
          } },
        { "blended_with_head1x1_and_head_kernel",
          []
          {
              auto a = array (1, 1, 3, 2);
              a.erase ("head_size");
              a.erase ("head_bias");
              // The head object form replaces head_size/head_bias. Here the head rechannel has
              // kernel 2 at dilation 2 and maps the head1x1 width of 3 to 2 outputs.
              a["head"] = { { "out_channels", 2 }, { "kernel_size", 2 }, { "bias", true }, { "head_dilation", 2 } };
              a["gating_mode"] = "blended";
              a["secondary_activation"] = "Tanh";
              a["bottleneck"] = 2;
              a["head1x1"] = { { "active", true }, { "out_channels", 3 }, { "groups", 1 } };
              return single (a);
          } },
        { "plain_without_either_1x1",
          []
          {
              auto a = array (1, 1, 3, 1);
              a["layer1x1"] = { { "active", false }, { "groups", 1 } };
              a["activation"] = "Softsign";
              return single (a);
          } },
        { "every_film_scale_only",
          []
          {
              auto a = array (1, 1, 3, 2);
              a["bottleneck"] = 2;
              a["activation"] = "ReLU";
              a["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 1 } };
              // Scale-only FiLMs at every position, including layer1x1 and head1x1 post-FiLMs,
              // since both 1x1s are active.
              set_all_films (a, film (false));
              return single (a);
          } },
        { "every_film_with_shift_grouped",
          []
          {
              auto a = array (2, 2, 4, 2);
              a["bottleneck"] = 2;
              a["gating_mode"] = "gated";
              a["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 1 } };
              // Two input channels and a two-wide condition let groups of 2 divide every FiLM's
              // condition input. The config's in_channels is set to 2 to match input_size.
              set_all_films (a, film (true, 2));
              return single (a, 2);
          } },
        { "films_blended_mixed",
          []
          {
              auto a = array (1, 1, 3, 2);
              a["gating_mode"] = "blended";
              a["conv_post_film"] = film (true);
              a["input_mixin_pre_film"] = film (false);
              // An empty object turns a FiLM on with defaults, and false leaves it off.
              // LegacyAndDefaultForms shows the defaults are shift on with one group.
              a["activation_post_film"] = json::object();
              a["layer1x1_post_film"] = false;
              return single (a);
          } },
        { "grouped_input_mixin_and_1x1s",
          []
          {
              auto a = array (2, 2, 4, 2);
              a["groups_input"] = 2;
              a["groups_input_mixin"] = 2;
              a["layer1x1"] = { { "active", true }, { "groups", 2 } };
              a["head1x1"] = { { "active", true }, { "out_channels", 4 }, { "groups", 2 } };
              return single (a, 2);
          } },
        { "depthwise_convolution",
          []
          {
              auto a = array (1, 1, 4, 2);
              // Four groups over four channels give each channel its own kernel, a depthwise
              // convolution.
              a["groups_input"] = 4;
              a["layer1x1"] = { { "active", false }, { "groups", 1 } };
              return single (a);
          } },
        { "two_arrays_per_layer_lists",
          []
          {
              auto a0 = array (1, 1, 4, 3);
              a0["dilations"] = { 1, 2, 4 };
              a0.erase ("kernel_size");
              // kernel_sizes replaces kernel_size with one entry per dilation. The third layer's
              // kernel 1 looks back nothing.
              a0["kernel_sizes"] = { 2, 3, 1 };
              a0["activation"] = { "Tanh", "SiLU", { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.3 } } } };
              a0["gating_mode"] = { "none", "gated", "blended" };
              a0["secondary_activation"] = { "ReLU", "Sigmoid", "Hardtanh" };
              auto a1 = array (4, 1, 3, 1);
              a1["dilations"] = { 3 };
              a1["activation"] = { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } };
              // The legacy gated flag on the second array, with no gating_mode.
              a1["gated"] = true;
              return json { { "layers", { a0, a1 } }, { "head_scale", 0.3 } };
          } },
        // Layers that all chain keep their arrays' signals channel by channel:
        // a head convolution with taps reading back its summed heads, handing
        // them on to the next array; and a single channel throughout.
        { "chained_arrays_with_head_kernel",
          []
          {
              auto a0 = array (1, 1, 5, 3);
              a0.erase ("head_size");
              a0.erase ("head_bias");
              // Head rechannel with kernel 3 at dilation 2, reading back frames of the summed
              // heads. Its 3 outputs match the next array's channels of 3.
              a0["head"] = { { "out_channels", 3 }, { "kernel_size", 3 }, { "bias", true }, { "head_dilation", 2 } };
              a0["dilations"] = { 1, 3, 7 };
              auto a1 = array (5, 1, 3, 2);
              a1["activation"] = { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } };
              return json { { "layers", { a0, a1 } }, { "head_scale", 0.3 } };
          } },
        { "chained_single_channel", [] { return single (array (1, 1, 1, 1)); } },
        // Arrays of different kinds: each runs in its own layout.
        { "gated_array_then_chained_array",
          []
          {
              auto a0 = array (1, 1, 1, 1);
              a0["gated"] = true;
              return json { { "layers", { a0, array (1, 1, 1, 1) } }, { "head_scale", 0.3 } };
          } },
        { "chained_softsign_blended_chained_with_post_stack_head",
          []
          {
              auto a0 = array (1, 1, 4, 3);
              a0["dilations"] = { 1, 2, 4 };
              auto a1 = array (4, 1, 3, 2);
              a1["activation"] = "Softsign";
              a1["gating_mode"] = "blended";
              auto a2 = array (3, 1, 2, 2);
              a2.erase ("head_size");
              a2.erase ("head_bias");
              a2["head"] = { { "out_channels", 2 }, { "kernel_size", 3 }, { "bias", true }, { "head_dilation", 2 } };
              a2["activation"] = { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } };
              json c { { "layers", { a0, a1, a2 } }, { "head_scale", 0.3 } };
              // The post-stack head omits in_channels, so it takes the last array's head_size of
              // 2.
              c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 2 } }, { "activation", "SiLU" } };
              return c;
          } },
        { "post_stack_head",
          []
          {
              auto c = single (array (1, 1, 3, 2));
              // A null in_channels is accepted alongside a two-convolution head.
              c["head"] = { { "in_channels", nullptr }, { "channels", 3 }, { "out_channels", 1 },
                            { "kernel_sizes", { 2, 1 } }, { "activation", "Softsign" } };
              return c;
          } },
        { "condition_model",
          []
          {
              // condition_size 2 matches the inner model's head_size of 2, its output width.
              auto a = array (1, 2, 3, 1);
              a["conv_pre_film"] = film (true);
              auto c = single (a);
              auto inner = single (array (1, 1, 2, 2));
              // The condition document gets no weights here. RefWaveNet writes them in when the
              // case's flag passes it the document.
              c["condition_dsp"] = { { "version", "0.5.0" }, { "architecture", "WaveNet" }, { "config", inner },
                                     { "sample_rate", rate } };
              return c;
          },
          true },
        { "condition_model_into_chained_layers",
          []
          {
              auto c = single (array (1, 2, 3, 1));
              auto inner = single (array (1, 1, 2, 2));
              c["condition_dsp"] = { { "version", "0.5.0" }, { "architecture", "WaveNet" }, { "config", inner },
                                     { "sample_rate", rate } };
              return c;
          },
          true },
    };
}

class WaveNetReference : public testing::TestWithParam<Case>
{
};

TEST_P (WaveNetReference, MatchesDirectComputationInBlocks)
{
    // The config is rebuilt per test from the case's function, so writing weights into it affects
    // nothing else.
    json config = GetParam().config();
    // The pointer is into this config, so the weights the reference writes land in the same
    // document make_model parses.
    json* condition_document = GetParam().condition_model ? &config["condition_dsp"] : nullptr;
    const RefWaveNet reference (config, 11, condition_document);

    auto model = make_model (config, reference.weights);
    model->Reset (rate, 64);
    const int in_channels = config.value ("in_channels", 1);
    const Signal x = random_signal (300, in_channels, 5);
    const Signal expected = reference.run (x);
    // A block size of 37 divides neither the 300 frames nor the Reset size of 64, exercising
    // partial and uneven blocks.
    expect_close (run_model (*model, x, 37), expected, 2e-4);
}

TEST_P (WaveNetReference, ProcessBlockAllocatesNothingAfterReset)
{
    json config = GetParam().config();
    json* condition_document = GetParam().condition_model ? &config["condition_dsp"] : nullptr;
    const RefWaveNet reference (config, 3, condition_document);
    auto model = make_model (config, reference.weights);
    // Reset at 512 is done before the watch, so any setup allocation it makes is outside the
    // count.
    model->Reset (rate, 512);

    std::vector<std::vector<double>> in (static_cast<std::size_t> (model->get_in_channels()), std::vector<double> (512, 0.25));
    std::vector<std::vector<double>> out (static_cast<std::size_t> (model->get_out_channels()), std::vector<double> (512));
    std::vector<double*> ip, op;
    for (auto& b : in)
        ip.push_back (b.data());
    for (auto& b : out)
        op.push_back (b.data());

    HeapWatch watch;
    // The sizes range from the full Reset size down to a single frame and an odd 7, and end at the
    // full size again.
    for (int n : { 512, 64, 1, 7, 512 })
        model->process_block (ip.data(), op.data(), n);
    EXPECT_EQ (watch.allocations(), 0u);
}

// Each instance is named after its Case so failures name the configuration.
INSTANTIATE_TEST_SUITE_P (Configurations, WaveNetReference, testing::ValuesIn (configuration_table()),
                          [] (const testing::TestParamInfo<Case>& info) { return info.param.name; });

//==============================================================================
json typical_config()
{
    auto a0 = array (1, 1, 16, 8);
    // Ten dilations doubling from 1 to 512 per array, the widest look-back in these tests.
    a0["dilations"] = { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    a0["head_bias"] = false;
    // The second array's input of 16 matches the first array's channels, and its channels of 8
    // match the first array's head_size.
    auto a1 = array (16, 1, 8, 1);
    a1["dilations"] = a0["dilations"];
    return json { { "layers", { a0, a1 } }, { "head_scale", 0.02 } };
}

TEST (WaveNetModel, TypicalModelAllocatesNothingAtLargeBlocks)
{
    const RefWaveNet reference (typical_config(), 2);
    auto model = make_model (typical_config(), reference.weights);
    model->Reset (rate, 4096);
    std::vector<double> in (4096, 0.1), out (4096);
    double* ip = in.data();
    double* op = out.data();
    HeapWatch watch;
    // A full 4096-frame block followed by an uneven one, both within the Reset size.
    model->process_block (&ip, &op, 4096);
    model->process_block (&ip, &op, 333);
    EXPECT_EQ (watch.allocations(), 0u);
}

TEST (WaveNetModel, OutputDoesNotDependOnBlockSize)
{
    const RefWaveNet reference (typical_config(), 9);
    const Signal x = random_signal (1500, 1, 8);
    Signal first;
    // Each block size gets a fresh model, so the outputs differ only in how the input was split.
    for (int block : { 1, 7, 64, 512 })
    {
        auto model = make_model (typical_config(), reference.weights);
        model->Reset (rate, 512);
        const Signal y = run_model (*model, x, block);
        if (first.empty())
            first = y;
        else
            expect_close (y, first, 1e-5);
    }
}

TEST (WaveNetModel, BlocksLongerThanTheSizeAreSplit)
{
    const RefWaveNet reference (typical_config(), 9);
    const Signal x = random_signal (700, 1, 8);
    auto model = make_model (typical_config(), reference.weights);
    // A single 700-frame block is more than ten times the Reset size of 64, yet the output must
    // still match the reference.
    model->Reset (rate, 64);
    expect_close (run_model (*model, x, 700), reference.run (x), 2e-4);
}

TEST (WaveNetModel, BeforeAnyResetTheOutputIsSilence)
{
    const RefWaveNet reference (typical_config(), 9);
    auto model = make_model (typical_config(), reference.weights);
    // The output is pre-filled with 7.0 so the test sees that it is overwritten with zeros rather
    // than left untouched.
    std::vector<double> in (100, 0.5), out (100, 7.0);
    double* ip = in.data();
    double* op = out.data();
    model->process_block (&ip, &op, 100);
    for (double v : out)
        EXPECT_EQ (v, 0.0);
}

TEST (WaveNetModel, HeadScaleIsTheLastWeight)
{
    auto config = single (array (1, 1, 3, 2));
    // This value is never used, since the head scale comes from the last weight.
    config["head_scale"] = 123.0; // replaced by the weight
    const RefWaveNet reference (config, 4);
    const Signal x = random_signal (50, 1, 1);
    auto weights = reference.weights;
    auto model = make_model (config, weights);
    model->Reset (rate, 64);
    const Signal y1 = run_model (*model, x, 50);

    // With no post-stack head, the output is linear in the head scale, so doubling the last weight
    // must double every output.
    weights.back() *= 2.0f;
    auto doubled = make_model (config, weights);
    doubled->Reset (rate, 64);
    const Signal y2 = run_model (*doubled, x, 50);
    for (std::size_t t = 0; t < x.size(); ++t)
        for (std::size_t c = 0; c < y1[t].size(); ++c)
            EXPECT_NEAR (y2[t][c], 2.0 * y1[t][c], 1e-6);
    expect_close (y1, reference.run (x), 2e-4);
}

TEST (WaveNetModel, WeightCountMismatchesAreRefusedWithTheirMessages)
{
    const auto config = typical_config();
    const RefWaveNet reference (config, 1);
    // count is the exact number of weights the model consumes, since the reference drew exactly
    // that many.
    const auto count = reference.weights.size();

    auto too_many = reference.weights;
    too_many.push_back (0.0f);
    auto too_few = reference.weights;
    too_few.pop_back();

    // Returns the runtime_error text, or "no error" if the model is built.
    auto message = [&] (const std::vector<float>& weights)
    {
        try
        {
            make_model (config, weights);
        }
        catch (const std::runtime_error& e)
        {
            return std::string (e.what());
        }
        return std::string ("no error");
    };
    EXPECT_EQ (message (too_many), "Weight mismatch: assigned " + std::to_string (count) + " weights, but "
                                       + std::to_string (count + 1) + " were provided.");
    EXPECT_EQ (message (too_few), "Weight mismatch: provided " + std::to_string (count - 1)
                                      + " weights, but the model expects more.");
    // An empty vector is reported like any short one.
    EXPECT_EQ (message ({}), "Weight mismatch: provided 0 weights, but the model expects more.");
    EXPECT_NO_THROW (make_model (config, reference.weights));
}

TEST (WaveNetModel, ReceptiveFieldAddsEveryLookBack)
{
    auto a = array (1, 1, 2, 1);
    a["dilations"] = { 1, 2, 4 };
    const RefWaveNet reference (single (a), 1);
    EXPECT_EQ (make_model (single (a), reference.weights)->warm_up_sample_count(), 15);

    auto c = single (a);
    c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 3, 2 } }, { "activation", "Tanh" } };
    // The layer's head object is changed after c was built from a, then put back as c's first
    // array.
    a["head"] = { { "out_channels", 1 }, { "kernel_size", 3 }, { "bias", false }, { "head_dilation", 2 } };
    c["layers"][0] = a;
    const RefWaveNet with_heads (c, 1);
    // The head rechannel adds (3-1)*2 = 4 samples, and the post-stack kernels of 3 and 2 add
    // (3-1)+(2-1) = 3.
    EXPECT_EQ (make_model (c, with_heads.weights)->warm_up_sample_count(), 15 + 4 + 3);
}

// Counts the blocks the warm-ups run.
class CountingWaveNet : public nam::wavenet::WaveNet
{
public:
    using WaveNet::WaveNet;
    // Counts each call, so a test can see how many blocks a Reset ran for warm-up.
    void process_block (double** input, double** output, int num_frames) override
    {
        ++blocks;
        WaveNet::process_block (input, output, num_frames);
    }
    int blocks = 0;
};

TEST (WaveNetModel, LaterWarmUpsRefillFromTheWarmFrames)
{
    auto config = typical_config();
    config["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 2 } }, { "activation", "Tanh" } };
    const RefWaveNet reference (config, 6);
    auto parsed = nam::wavenet::read_wavenet_config (config, rate);
    // Constructed directly from the parsed parts so the counting subclass can be used, with no
    // condition model.
    CountingWaveNet model (parsed.in_channels, parsed.layers, parsed.head_scale, parsed.with_head, parsed.head,
                           reference.weights, nullptr, rate);
    model.set_warm_up_on_reset (true);
    const Signal x = random_signal (400, 1, 2);

    model.Reset (rate, 128);
    const int first_warm_up_blocks = model.blocks;
    // The first warm-up must run at least as many samples as the receptive field.
    EXPECT_GE (first_warm_up_blocks * 128, model.warm_up_sample_count());
    const Signal after_first = run_model (model, x, 128);

    for (int size : { 128, 64 })
    {
        model.blocks = 0;
        // Later Resets, including one at a smaller size, run no blocks, yet the output afterwards
        // must match the output after the first warm-up.
        model.Reset (rate, size);
        EXPECT_EQ (model.blocks, 0) << "a later warm-up runs no samples";
        expect_close (run_model (model, x, size), after_first, 1e-6);
    }

    // A fresh model warmed up by running silence agrees with the refilled one.
    auto fresh = make_model (config, reference.weights);
    fresh->set_warm_up_on_reset (true);
    fresh->Reset (rate, 32);
    // A fresh model warmed up through make_model at a different block size gets a looser
    // tolerance.
    expect_close (run_model (*fresh, x, 32), after_first, 1e-5);
}

TEST (WaveNetModel, ConditionModelWarmsUpEveryTime)
{
    // The last table entry has a condition model, which is the case under test.
    json config = configuration_table().back().config();
    const RefWaveNet reference (config, 12, &config["condition_dsp"]);
    auto parsed = nam::wavenet::read_wavenet_config (config, rate);
    CountingWaveNet model (parsed.in_channels, parsed.layers, parsed.head_scale, parsed.with_head, parsed.head,
                           reference.weights, std::move (parsed.condition_dsp), rate);
    model.set_warm_up_on_reset (true);
    model.Reset (rate, 16);
    const int blocks = model.blocks;
    EXPECT_GT (blocks, 0);
    model.Reset (rate, 16);
    // A second Reset runs as many blocks again, so a condition model never takes the refill path.
    EXPECT_EQ (model.blocks, 2 * blocks);
}

//==============================================================================
TEST (WaveNetConfig, LegacyAndDefaultForms)
{
    auto a = array (1, 1, 3, 2);
    // The legacy gated flag with a Tanh secondary, which the expectation below shows is replaced
    // by Sigmoid.
    a["gated"] = true;
    a["secondary_activation"] = "Tanh";
    a["conv_pre_film"] = false;
    a["conv_post_film"] = json::object();
    // A null head falls back to the legacy head_size and head_bias fields.
    a["head"] = nullptr;
    auto parsed = nam::wavenet::read_wavenet_config (single (a), rate);
    const auto& p = parsed.layers.at (0);
    EXPECT_EQ (p.gating_modes, (std::vector<GatingMode> { GatingMode::gated, GatingMode::gated }));
    for (const auto& s : p.secondary_activation_configs)
        EXPECT_EQ (s.type, nam::ActivationType::Sigmoid) << "the legacy flag always gates with a sigmoid";
    EXPECT_FALSE (p.conv_pre_film.active);
    EXPECT_TRUE (p.conv_post_film.active);
    EXPECT_TRUE (p.conv_post_film.shift);
    EXPECT_EQ (p.conv_post_film.groups, 1);
    EXPECT_FALSE (p.input_mixin_pre_film.active);
    EXPECT_EQ (p.head_size, 2);
    EXPECT_EQ (p.head_kernel_size, 1);
    EXPECT_EQ (p.head_dilation, 1);
    EXPECT_TRUE (p.head_bias);
    // With no bottleneck key, the bottleneck defaults to channels.
    EXPECT_EQ (p.bottleneck, 3);
    EXPECT_TRUE (p.layer1x1.active);
    EXPECT_FALSE (p.head1x1.active);
    EXPECT_EQ (parsed.in_channels, 1);
    EXPECT_FALSE (parsed.with_head);

    a.erase ("gated");
    a["gating_mode"] = "blended";
    a.erase ("secondary_activation");
    // Blended mode with no secondary activation defaults its gate to Sigmoid.
    parsed = nam::wavenet::read_wavenet_config (single (a), rate);
    for (const auto& s : parsed.layers.at (0).secondary_activation_configs)
        EXPECT_EQ (s.type, nam::ActivationType::Sigmoid);

    a.erase ("gating_mode");
    parsed = nam::wavenet::read_wavenet_config (single (a), rate);
    // With neither gated nor gating_mode, every layer is ungated.
    EXPECT_EQ (parsed.layers.at (0).gating_modes, (std::vector<GatingMode> { GatingMode::none, GatingMode::none }));
}

TEST (WaveNetConfig, GatingModeTexts)
{
    EXPECT_EQ (nam::wavenet::parse_gating_mode ("gated"), GatingMode::gated);
    EXPECT_EQ (nam::wavenet::parse_gating_mode ("blended"), GatingMode::blended);
    EXPECT_EQ (nam::wavenet::parse_gating_mode ("none"), GatingMode::none);
    // Mode names are case-sensitive: "Gated" is refused.
    EXPECT_THROW (nam::wavenet::parse_gating_mode ("Gated"), std::runtime_error);
}

TEST (WaveNetConfig, JsonLibraryErrorsPassThrough)
{
    auto missing_channels = array (1, 1, 3, 2);
    missing_channels.erase ("channels");
    // Missing keys and wrongly typed values surface as the JSON library's own exceptions, not as
    // rewritten messages.
    EXPECT_THROW (nam::wavenet::read_wavenet_config (single (missing_channels), rate), json::out_of_range);

    auto film_true = array (1, 1, 3, 2);
    film_true["conv_pre_film"] = true;
    EXPECT_THROW (nam::wavenet::read_wavenet_config (single (film_true), rate), json::type_error);

    auto mode_number = array (1, 1, 3, 2);
    mode_number["gating_mode"] = { "none", 3 };
    EXPECT_THROW (nam::wavenet::read_wavenet_config (single (mode_number), rate), json::type_error);

    auto dilations_number = array (1, 1, 3, 2);
    dilations_number["dilations"] = 4;
    EXPECT_THROW (nam::wavenet::read_wavenet_config (single (dilations_number), rate), json::type_error);

    auto missing_activation = array (1, 1, 3, 2);
    missing_activation.erase ("activation");
    EXPECT_THROW (nam::wavenet::read_wavenet_config (single (missing_activation), rate), json::out_of_range);

    auto layer1x1_partial = array (1, 1, 3, 2);
    layer1x1_partial["layer1x1"] = { { "active", true } };
    EXPECT_THROW (nam::wavenet::read_wavenet_config (single (layer1x1_partial), rate), json::out_of_range);

    // A config with no layers key at all is a missing key, not the empty-layers refusal.
    EXPECT_THROW (nam::wavenet::read_wavenet_config (json { { "head_scale", 1.0 } }, rate), json::out_of_range);
}

TEST (WaveNetConfig, RegisteredUnderWaveNet)
{
    const RefWaveNet reference (single (array (1, 1, 3, 2)), 1);
    const json document { { "version", "0.5.0" }, { "architecture", "WaveNet" }, { "config", single (array (1, 1, 3, 2)) },
                          { "weights", reference.weights } };
    // Building through the registry by architecture name must yield a WaveNet whose output width
    // is the array's head_size of 2.
    auto model = nam::build_model (document);
    ASSERT_NE (dynamic_cast<nam::wavenet::WaveNet*> (model.get()), nullptr);
    EXPECT_EQ (model->get_out_channels(), 2);
}

//==============================================================================
// Every refusal, from the parser or the model, in one table.
struct Refusal
{
    std::string name;
    std::function<json()> config;
    // The exact text the exception must carry.
    std::string message;
};

std::ostream& operator<< (std::ostream& os, const Refusal& r)
{
    return os << r.name;
}

// Sets a key on a layer array and wraps it in a config. Refusals chain with(...)["layers"][0] to
// take the array out again for a second change.
json with (json a, const std::string& key, json value)
{
    a[key] = std::move (value);
    return single (std::move (a));
}

// Removes a key from a layer array and wraps the result in a config.
json without (json a, const std::string& key)
{
    a.erase (key);
    return single (std::move (a));
}

json condition_document (json inner_config, double sample_rate)
{
    // The document gets a full weight vector from a seed-1 reference, so the condition model
    // itself loads, and only the checks between it and the outer model fail.
    const auto weights = RefWaveNet (inner_config, 1).weights;
    return { { "version", "0.5.0" }, { "architecture", "WaveNet" }, { "config", std::move (inner_config) },
             { "weights", weights }, { "sample_rate", sample_rate } };
}

std::vector<Refusal> refusal_table()
{
    // The base has 3 channels and head_size 2. Several refusals below depend on these two widths.
    const auto base = array (1, 1, 3, 2);
    auto three = base;
    // A three-layer copy, for length-mismatch refusals against two-entry lists.
    three["dilations"] = { 1, 2, 4 };
    return {
        { "head_not_object", [=] { return with (base, "head", 5); }, "Layer array 0: 'head' must be a JSON object" },
        { "head_kernel_zero",
          [=] { return with (base, "head", { { "out_channels", 1 }, { "kernel_size", 0 }, { "bias", true } }); },
          "Layer array 0: head.kernel_size must be >= 1" },
        { "no_head_form", [=] { return without (base, "head_size"); },
          "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'" },
        { "both_kernel_keys",
          [=]
          {
              auto second = base;
              second["input_size"] = 3;
              second["kernel_sizes"] = { 3, 3 };
              return json { { "layers", { base, second } }, { "head_scale", 1.0 } };
          },
          "Layer array 1: only one of kernel_size (int) or kernel_sizes (array) may be provided" },
        { "no_kernel_key", [=] { return without (base, "kernel_size"); },
          "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided" },
        { "kernel_sizes_not_array", [=] { return with (without (base, "kernel_size")["layers"][0], "kernel_sizes", 3); },
          "Layer array 0: kernel_sizes must be an array" },
        { "kernel_sizes_length",
          [=] { return with (without (three, "kernel_size")["layers"][0], "kernel_sizes", { 3, 3 }); },
          "Layer array 0: kernel_sizes array size (2) must match dilations size (3)" },
        { "activation_length", [=] { return with (three, "activation", { "Tanh", "ReLU" }); },
          "Layer array 0: activation array size (2) must match dilations size (3)" },
        { "secondary_too_short_while_reading",
          [=]
          {
              auto a = base;
              a["gating_mode"] = { "none", "gated" };
              // The refusal comes from reading secondary activations against the gating modes,
              // before the dilation count is compared.
              a["secondary_activation"] = { "ReLU" };
              return single (a);
          },
          "Layer array 0: secondary_activation array size must be at least 2" },
        { "gating_mode_length", [=] { return with (three, "gating_mode", { "none", "gated" }); },
          "Layer array 0: gating_mode array size (2) must match dilations size (3)" },
        { "secondary_length",
          [=]
          {
              auto a = three;
              a["gating_mode"] = { "gated", "gated", "none" };
              a["secondary_activation"] = { "ReLU", "ReLU" };
              return single (a);
          },
          "Layer array 0: secondary_activation array size (2) must match dilations size (3)" },
        { "layer1x1_film_without_layer1x1",
          [=]
          {
              auto a = base;
              a["layer1x1"] = { { "active", false }, { "groups", 1 } };
              a["layer1x1_post_film"] = json::object();
              return single (a);
          },
          "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false" },
        { "dilations_missing", [=] { return without (base, "dilations"); },
          "Layer array 0: missing required key 'dilations'" },
        { "invalid_gating_mode", [=] { return with (base, "gating_mode", "sometimes"); }, "Invalid gating_mode: sometimes" },
        { "no_layer_arrays", [] { return json { { "layers", json::array() }, { "head_scale", 1.0 } }; },
          "WaveNet config requires at least one layer array" },
        { "null_layers", [] { return json { { "layers", nullptr }, { "head_scale", 1.0 } }; },
          "WaveNet config requires at least one layer array" },
        { "head_in_channels",
          [=]
          {
              auto c = single (base);
              c["head"] = { { "in_channels", 3 }, { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } },
                            { "activation", "Tanh" } };
              return c;
          },
          "WaveNet config: head.in_channels (3) must equal last layer's head_size (2)" },
        { "head_kernel_sizes_empty",
          [=]
          {
              auto c = single (base);
              c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", json::array() }, { "activation", "Tanh" } };
              return c;
          },
          "WaveNet config: head.kernel_sizes must be non-empty" },
        { "head_kernel_entry_zero",
          [=]
          {
              auto c = single (base);
              c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1, 0 } }, { "activation", "Tanh" } };
              return c;
          },
          "WaveNet Head: kernel_sizes entries must be >= 1" },
        { "empty_dilations", [=] { return with (base, "dilations", json::array()); },
          "LayerArrayParams: kernel_sizes must not be empty" },
        // Look-backs are summed in 64 bits and bounded like any history, so a
        // sum beyond the int range is refused, never wrapped.
        { "receptive_field_beyond_int",
          [=] { return with (with (base, "kernel_size", 2)["layers"][0], "dilations", json::array ({ 500000000, 500000000, 500000000, 500000000, 500000000 })); },
          "WaveNet receptive field is too large: its convolutions look back more than 16777216 samples." },
        { "stack_look_back_beyond_one_convolution",
          [=] { return with (with (base, "kernel_size", 2)["layers"][0], "dilations", json::array ({ 500000000, 100000000 })); },
          "WaveNet receptive field is too large: its convolutions look back more than 16777216 samples." },
        { "bottleneck_without_layer1x1",
          [=]
          {
              auto a = base;
              a["layer1x1"] = { { "active", false }, { "groups", 1 } };
              a["bottleneck"] = 2;
              return single (a);
          },
          "When layer1x1.active is false, bottleneck (2) must equal channels (3)" },
        { "head1x1_film_without_head1x1", [=] { return with (base, "head1x1_post_film", json::object()); },
          "Do not use post-head 1x1 FiLM if there is no head 1x1" },
        { "groups_not_dividing", [=] { return with (base, "groups_input", 2); },
          "in_channels (3) must be divisible by numGroups (2)" },
        { "condition_rate",
          [=]
          {
              auto c = single (base);
              c["condition_dsp"] = condition_document (single (array (1, 1, 2, 1)), 44100.0);
              return c;
          },
          "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n" },
        { "condition_in_channels",
          [=]
          {
              auto a = array (2, 1, 3, 2);
              auto c = single (a, 2);
              c["condition_dsp"] = condition_document (single (array (1, 1, 2, 1)), rate);
              return c;
          },
          "input channels of WaveNet (2) don't match input channels of condition DSP (1!\n" },
        { "condition_size_vs_condition_model",
          [=]
          {
              auto c = single (base);
              c["condition_dsp"] = condition_document (single (array (1, 1, 2, 2)), rate);
              return c;
          },
          "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n" },
        { "channels_vs_preceding_head_size",
          [=]
          {
              auto second = array (3, 1, 5, 1);
              return json { { "layers", { base, second } }, { "head_scale", 1.0 } };
          },
          "channels of layer 1 (5) doesn't match head_size of preceding layer (2!\n" },
        { "condition_size_vs_in_channels", [=] { return with (base, "condition_size", 2); },
          "Layer array 0: condition_size (2) must equal the WaveNet's in_channels (1) when there is no condition DSP" },
        { "first_input_size", [=] { return with (base, "input_size", 2); },
          "Layer array 0: input_size (2) must equal the WaveNet's in_channels (1)" },
        { "later_input_size",
          [=]
          {
              auto second = array (4, 1, 2, 1);
              return json { { "layers", { base, second } }, { "head_scale", 1.0 } };
          },
          "Layer array 1: input_size (4) must equal the channels of the preceding layer array (3)" },
        { "later_head_width",
          [=]
          {
              auto second = array (3, 1, 2, 1);
              second["head1x1"] = { { "active", true }, { "out_channels", 4 }, { "groups", 1 } };
              return json { { "layers", { base, second } }, { "head_scale", 1.0 } };
          },
          "Layer array 1: head width (4, head1x1.out_channels when active, else bottleneck) must equal the head_size of the preceding layer array (2)" },
    };
}

class WaveNetRefusal : public testing::TestWithParam<Refusal>
{
};

TEST_P (WaveNetRefusal, GivesItsMessage)
{
    const json config = GetParam().config();
    try
    {
        // Created with no weights, so each refusal must come before the weight count is checked.
        // Any exception is caught, including the JSON library's.
        auto model = nam::wavenet::parse_wavenet_config (config, rate)->create ({}, rate);
        // Reached only if the config and create both succeed.
        FAIL() << "accepted";
    }
    catch (const std::exception& e)
    {
        EXPECT_EQ (std::string (e.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P (Messages, WaveNetRefusal, testing::ValuesIn (refusal_table()),
                          [] (const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST (WaveNetRefusal, DirectConstruction)
{
    using nam::wavenet::WaveNet;
    const auto params = nam::wavenet::read_wavenet_config (single (array (1, 1, 3, 2)), rate).layers;
    // The head's in_channels of 3 differs from the array's head_size of 2, for the last check
    // below.
    nam::wavenet::PostStackHeadParams head { 3, 2, 1, { 1 }, nam::ActivationConfig {} };
    auto message = [] (auto&& build)
    {
        try
        {
            build();
        }
        catch (const std::exception& e)
        {
            return std::string (e.what());
        }
        return std::string ("no error");
    };
    // With no arrays, the constructor refuses before looking at weights.
    EXPECT_EQ (message ([&] { WaveNet (1, {}, 1.0f, false, std::nullopt, {}, nullptr, rate); }),
               "WaveNet requires at least one layer array");
    EXPECT_EQ (message ([&] { WaveNet (1, params, 1.0f, true, std::nullopt, {}, nullptr, rate); }),
               "WaveNet: with_head is true but head configuration is missing");
    EXPECT_EQ (message ([&] { WaveNet (1, params, 1.0f, false, head, {}, nullptr, rate); }),
               "WaveNet: head configuration provided but with_head is false");
    EXPECT_EQ (message ([&] { WaveNet (1, params, 1.0f, true, head, {}, nullptr, rate); }),
               "WaveNet head in_channels (3) must match last layer array head_size (2)");

    const auto& p = params[0];
    // Copies the parsed lists, lets `change` alter one of them or the head kernel, and rebuilds
    // LayerArrayParams with one group each for the input and the mixin.
    auto rebuilt = [&] (auto change)
    {
        auto kernels = p.kernel_sizes;
        auto activations = p.activation_configs;
        auto modes = p.gating_modes;
        auto secondary = p.secondary_activation_configs;
        int head_kernel = p.head_kernel_size;
        change (kernels, activations, modes, secondary, head_kernel);
        return message ([&]
                        {
                            LayerArrayParams (p.input_size, p.condition_size, p.head_size, p.head_dilation, head_kernel,
                                              p.channels, p.bottleneck, kernels, p.dilations, activations, modes,
                                              p.head_bias, 1, 1, p.layer1x1, p.head1x1, secondary);
                        });
    };
    EXPECT_EQ (rebuilt ([] (auto&, auto&, auto&, auto&, int& k) { k = 0; }),
               "LayerArrayParams: head_kernel_size must be >= 1");
    EXPECT_EQ (rebuilt ([] (auto& k, auto&, auto&, auto&, int&) { k.push_back (3); }),
               "LayerArrayParams: dilations size (2) must match kernel_sizes size (3)");
    EXPECT_EQ (rebuilt ([] (auto&, auto& a, auto&, auto&, int&) { a.pop_back(); }),
               "LayerArrayParams: dilations size (2) must match activation_configs size (1)");
    EXPECT_EQ (rebuilt ([] (auto&, auto&, auto& m, auto&, int&) { m.clear(); }),
               "LayerArrayParams: dilations size (2) must match gating_modes size (0)");
    EXPECT_EQ (rebuilt ([] (auto&, auto&, auto&, auto& s, int&) { s.push_back ({}); }),
               "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (3)");

    // An activation with a default config, shared by both slots of the gating activation.
    auto tanh = nam::get_shared_activation ({});
    // Zero input channels are refused at construction.
    EXPECT_EQ (message ([&] { nam::wavenet::GatingActivation (tanh, tanh, 0); }),
               "GatingActivation: number of input channels must be positive");
}
} // namespace
