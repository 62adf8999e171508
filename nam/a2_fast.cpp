#include "nam/a2_fast.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <Eigen/Core>

namespace nam::wavenet::a2_fast
{
namespace
{
constexpr float leaky_slope = 0.01f;
constexpr int head_look_back = a2_head_taps - 1;

// The largest ring a model may ask for: keeps every frame index an int.
constexpr std::int64_t max_ring_frames = std::int64_t { 1 } << 26;

int ring_capacity (int max_block, int look_back)
{
    const std::int64_t needed = static_cast<std::int64_t> (max_block) + look_back;
    std::int64_t capacity = 1;
    while (capacity < needed)
        capacity *= 2;
    if (capacity + max_block > max_ring_frames)
        throw std::length_error ("A2FastModel: a maximum block of " + std::to_string (max_block) + " frames is too large");
    return static_cast<int> (capacity);
}

// Reads the flat weight list front to back with the model's own messages.
class WeightReader
{
public:
    explicit WeightReader (const std::vector<float>& weights_) : weights (weights_) {}

    float next()
    {
        if (position >= weights.size())
            throw std::runtime_error ("A2FastModel: weight stream exhausted");
        return weights[position++];
    }

    void finish() const
    {
        if (position < weights.size())
            throw std::runtime_error ("A2FastModel: weight stream has " + std::to_string ((weights.size() - position) * sizeof (float))
                                      + " trailing bytes");
    }

private:
    const std::vector<float>& weights;
    std::size_t position = 0;
};
} // namespace

//==============================================================================
std::unique_ptr<DSP> A2FastConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    const std::vector<float> taken = std::move (weights);
    if (channels == 3)
        return std::make_unique<A2FastModel<3>> (taken, expected_sample_rate);
    if (channels == 8)
        return std::make_unique<A2FastModel<8>> (taken, expected_sample_rate);
    throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
}

std::unique_ptr<A2FastConfig> create_a2_fast_config (const nlohmann::json& config, double)
{
    int channels = 0;
    if (! is_a2_shape (config, &channels))
        throw std::runtime_error ("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig> (channels);
}

//==============================================================================
template <int C>
void A2FastModel<C>::Ring::resize (int max_block)
{
    capacity = ring_capacity (max_block, look_back);
    mask = capacity - 1;
    frames.assign (static_cast<std::size_t> (capacity + max_block) * C, 0.0f);
    write_position = look_back;
}

template <int C>
void A2FastModel<C>::Ring::write (const float* block, int num_frames, int max_block) noexcept
{
    const int first = std::min (num_frames, capacity - write_position);
    float* data = frames.data();
    std::memcpy (data + static_cast<std::size_t> (write_position) * C, block, sizeof (float) * static_cast<std::size_t> (first) * C);
    std::memcpy (data, block + static_cast<std::size_t> (first) * C, sizeof (float) * static_cast<std::size_t> (num_frames - first) * C);

    // Keep the mirror equal to the first max_block frames: only frames just
    // written there can have changed.
    if (write_position < max_block)
    {
        const int end = std::min (write_position + first, max_block);
        std::memcpy (data + static_cast<std::size_t> (write_position + capacity) * C,
                     data + static_cast<std::size_t> (write_position) * C,
                     sizeof (float) * static_cast<std::size_t> (end - write_position) * C);
    }
    if (num_frames > first)
        std::memcpy (data + static_cast<std::size_t> (capacity) * C, data,
                     sizeof (float) * static_cast<std::size_t> (std::min (num_frames - first, max_block)) * C);

    write_position = (write_position + num_frames) & mask;
}

template <int C>
void A2FastModel<C>::Ring::fill (const Frame& frame) noexcept
{
    for (std::size_t i = 0; i < frames.size(); i += C)
        std::copy (frame.begin(), frame.end(), frames.begin() + static_cast<std::ptrdiff_t> (i));
    write_position = look_back;
}

template <int C>
typename A2FastModel<C>::Frame A2FastModel<C>::Ring::newest() const noexcept
{
    Frame frame {};
    const float* source = frames.data() + static_cast<std::size_t> ((write_position - 1) & mask) * C;
    std::copy (source, source + C, frame.begin());
    return frame;
}

//==============================================================================
template <int C>
A2FastModel<C>::A2FastModel (const std::vector<float>& weights, double expected_sample_rate_)
    : DSP (1, 1, expected_sample_rate_)
{
    for (int i = 0; i < a2_layer_count; ++i)
    {
        auto& layer = layers[static_cast<std::size_t> (i)];
        layer.kernel_size = a2_kernel_sizes[static_cast<std::size_t> (i)];
        layer.dilation = a2_dilations[static_cast<std::size_t> (i)];
        layer.ring.look_back = (layer.kernel_size - 1) * layer.dilation;
        layer.taps.assign (static_cast<std::size_t> (layer.kernel_size), Square {});
    }
    head_ring.look_back = head_look_back;

    WeightReader reader (weights);
    for (auto& weight : rechannel)
        weight = reader.next();
    for (auto& layer : layers)
    {
        for (int o = 0; o < C; ++o)
            for (int c = 0; c < C; ++c)
                for (int t = 0; t < layer.kernel_size; ++t)
                    layer.taps[static_cast<std::size_t> (t)][static_cast<std::size_t> (c * C + o)] = reader.next();
        for (auto& weight : layer.bias)
            weight = reader.next();
        for (auto& weight : layer.mixin)
            weight = reader.next();
        for (int o = 0; o < C; ++o)
            for (int c = 0; c < C; ++c)
                layer.layer1x1[static_cast<std::size_t> (c * C + o)] = reader.next();
        for (auto& weight : layer.layer1x1_bias)
            weight = reader.next();
    }
    for (int c = 0; c < C; ++c)
        for (int t = 0; t < a2_head_taps; ++t)
            head_taps[static_cast<std::size_t> (t)][static_cast<std::size_t> (c)] = reader.next();
    head_bias = reader.next();
    head_scale = reader.next();
    reader.finish();

    receptive_field = a2_head_taps;
    for (const auto& layer : layers)
        receptive_field += layer.ring.look_back;
}

template <int C>
A2FastModel<C>::~A2FastModel() = default;

template <int C>
void A2FastModel<C>::set_max_buffer_size (int size)
{
    DSP::set_max_buffer_size (size);
    const auto frames = static_cast<std::size_t> (size);
    residual.assign (frames * C, 0.0f);
    head_sum.assign (frames * C, 0.0f);
    input_float.assign (frames, 0.0f);
    output_float.assign (frames, 0.0f);
    for (auto& layer : layers)
        layer.ring.resize (size);
    head_ring.resize (size);
}

template <int C>
void A2FastModel<C>::warm_up()
{
    if (! snapshots_taken)
    {
        DSP::warm_up();
        for (auto& layer : layers)
            layer.snapshot = layer.ring.newest();
        head_snapshot = head_ring.newest();
        snapshots_taken = true;
        return;
    }

    // Silence settles every ring to one constant frame: put it back directly.
    if (max_buffer_size == 0)
        set_max_buffer_size (4096);
    for (auto& layer : layers)
        layer.ring.fill (layer.snapshot);
    head_ring.fill (head_snapshot);
}

template <int C>
template <int K>
void A2FastModel<C>::process_layer (Layer& layer, int num_frames) noexcept
{
    using Vector = Eigen::Matrix<float, C, 1>;
    using Matrix = Eigen::Matrix<float, C, C>;
    using ConstFrameMap = Eigen::Map<const Vector>;

    layer.ring.write (residual.data(), num_frames, max_buffer_size);

    // Tap t reads the frame (K - 1 - t) x dilation before the current one.
    const float* windows[K];
    Matrix taps[K];
    for (int t = 0; t < K; ++t)
    {
        windows[t] = layer.ring.window (num_frames, (K - 1 - t) * layer.dilation);
        taps[t] = Eigen::Map<const Matrix> (layer.taps[static_cast<std::size_t> (t)].data());
    }
    const Vector bias = ConstFrameMap (layer.bias.data());
    const Vector mixin = ConstFrameMap (layer.mixin.data());
    const Matrix mix = Eigen::Map<const Matrix> (layer.layer1x1.data());
    const Vector mix_bias = ConstFrameMap (layer.layer1x1_bias.data());

    const float* x = input_float.data();
    float* stream = residual.data();
    float* head = head_sum.data();

    // F frames at a time: the F columns are independent sums, which keeps the
    // multiply-add units busy instead of waiting on one frame's chain.
    const auto run_frames = [&] (auto frame_count, int j)
    {
        constexpr int F = decltype (frame_count)::value;
        using Block = Eigen::Matrix<float, C, F>;
        using BlockMap = Eigen::Map<Block>;
        using ConstBlockMap = Eigen::Map<const Block>;
        using Row = Eigen::Matrix<float, 1, F>;

        const std::size_t offset = static_cast<std::size_t> (j) * C;
        Block z = bias.replicate (1, F) + mixin * Eigen::Map<const Row> (x + j);
        for (int t = 0; t < K; ++t)
            z.noalias() += taps[t].lazyProduct (ConstBlockMap (windows[t] + offset));
        const Block a = z.cwiseMax (leaky_slope * z);
        BlockMap (head + offset) += a;
        BlockMap (stream + offset) += mix.lazyProduct (a) + mix_bias.replicate (1, F);
    };

    constexpr int group = 8;
    int j = 0;
    for (; j + group <= num_frames; j += group)
        run_frames (std::integral_constant<int, group>(), j);
    for (; j < num_frames; ++j)
        run_frames (std::integral_constant<int, 1>(), j);
}

template <int C>
void A2FastModel<C>::process_head (int num_frames) noexcept
{
    using Vector = Eigen::Matrix<float, C, 1>;
    using ConstFrameMap = Eigen::Map<const Vector>;

    head_ring.write (head_sum.data(), num_frames, max_buffer_size);
    const float* windows[a2_head_taps];
    Vector taps[a2_head_taps];
    for (int t = 0; t < a2_head_taps; ++t)
    {
        windows[t] = head_ring.window (num_frames, head_look_back - t);
        taps[t] = ConstFrameMap (head_taps[static_cast<std::size_t> (t)].data());
    }

    for (int j = 0; j < num_frames; ++j)
    {
        const std::size_t offset = static_cast<std::size_t> (j) * C;
        Vector sum = taps[0].cwiseProduct (ConstFrameMap (windows[0] + offset));
        for (int t = 1; t < a2_head_taps; ++t)
            sum.noalias() += taps[t].cwiseProduct (ConstFrameMap (windows[t] + offset));
        output_float[static_cast<std::size_t> (j)] = (head_bias + sum.sum()) * head_scale;
    }
}

template <int C>
void A2FastModel<C>::run_block (double** input, double** output, int num_frames) noexcept
{
    for (int j = 0; j < num_frames; ++j)
    {
        // A non-finite sample would stay in every history: it enters as silence.
        float x = static_cast<float> (input[0][j]);
        if (! std::isfinite (x))
            x = 0.0f;
        input_float[static_cast<std::size_t> (j)] = x;
        for (int c = 0; c < C; ++c)
            residual[static_cast<std::size_t> (j * C + c)] = x * rechannel[static_cast<std::size_t> (c)];
    }
    std::fill_n (head_sum.begin(), static_cast<std::size_t> (num_frames) * C, 0.0f);

    for (auto& layer : layers)
    {
        if (layer.kernel_size == 6)
            process_layer<6> (layer, num_frames);
        else
            process_layer<15> (layer, num_frames);
    }

    process_head (num_frames);
    for (int j = 0; j < num_frames; ++j)
        output[0][j] = static_cast<double> (output_float[static_cast<std::size_t> (j)]);
}

template <int C>
void A2FastModel<C>::process_block (double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;

    // A model nobody sized sizes itself (off the audio path in practice).
    if (max_buffer_size == 0)
        set_max_buffer_size (num_frames);

    // A block above the size runs in pieces: nothing is re-allocated on the
    // audio thread and the history carries on.
    for (int start = 0; start < num_frames; start += max_buffer_size)
    {
        const int piece = std::min (max_buffer_size, num_frames - start);
        double* piece_input = input[0] + start;
        double* piece_output = output[0] + start;
        run_block (&piece_input, &piece_output, piece);
    }
}

template class A2FastModel<3>;
template class A2FastModel<8>;
} // namespace nam::wavenet::a2_fast
