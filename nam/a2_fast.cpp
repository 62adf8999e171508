/*
 * Runs a fixed-shape convolutional network with C channels on one channel of audio. run_block
 * scales each input sample into C channels. Each layer then convolves its dilated history of that
 * residual stream, adds the raw input and a bias, and applies a leaky ReLU; it adds the result
 * into a shared head sum and adds a 1x1 mix of it back into the stream. A short convolution over
 * the head sum, times a scale, gives the output. The layers and the head keep past frames in
 * Rings. Weights are read once in a fixed order, and set_max_buffer_size must size the rings
 * before process_block produces sound.
 */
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
// The leaky ReLU below is max(z, 0.01 z): z itself when positive, and a hundredth of it when
// negative.
constexpr float leaky_slope = 0.01f;
// The head's convolution with a2_head_taps taps needs that many frames minus one of history.
constexpr int head_look_back = a2_head_taps - 1;

// The largest ring a model may ask for: keeps every frame index an int.
constexpr std::int64_t max_ring_frames = std::int64_t { 1 } << 26;

int ring_capacity (int max_block, int look_back)
{
    const std::int64_t needed = static_cast<std::int64_t> (max_block) + look_back;
    // Finds the smallest power of two that holds a block plus its history, so positions wrap with
    // a mask: max_block 512 and look_back 70 need 582, giving 1024. The check counts the mirrored
    // tail too, since each plane is capacity + max_block long.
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
        // Leftover weights are reported as a byte count, sizeof(float) bytes each.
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
    // The weights are moved into a local, and the model reads them from there while it is built.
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
    // The sample rate argument is unused; only the channel count that is_a2_shape reports is kept.
    if (! is_a2_shape (config, &channels))
        throw std::runtime_error ("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig> (channels);
}

//==============================================================================
template <int C>
void A2FastModel<C>::Ring::resize (int max_block)
{
    // look_back must already be set, because the capacity depends on it.
    capacity = ring_capacity (max_block, look_back);
    mask = capacity - 1;
    // Each plane is capacity frames of ring plus max_block frames that repeat its start, so a
    // window reaching past the end of the ring still reads contiguous memory.
    plane_frames = capacity + max_block;
    frames.assign (static_cast<std::size_t> (plane_frames) * C, 0.0f);
    // Writing starts look_back frames in, so the zeros before it serve as silent history.
    write_position = look_back;
}

template <int C>
void A2FastModel<C>::Ring::write (const float* block, int block_stride, int num_frames, int max_block) noexcept
{
    // Splits the write into the part that fits before the end and the part that wraps to the
    // start: capacity 1024, position 1000 and 64 frames give 24 and 40.
    const int first = std::min (num_frames, capacity - write_position);
    // Only frames just written into the first max_block can change the mirror.
    const int mirrored_first = write_position < max_block ? std::min (write_position + first, max_block) - write_position : 0;
    const int second = num_frames - first;

    for (int c = 0; c < C; ++c)
    {
        const float* source = block + static_cast<std::size_t> (c) * static_cast<std::size_t> (block_stride);
        float* plane = frames.data() + static_cast<std::size_t> (c) * static_cast<std::size_t> (plane_frames);
        std::memcpy (plane + write_position, source, sizeof (float) * static_cast<std::size_t> (first));
        std::memcpy (plane, source + first, sizeof (float) * static_cast<std::size_t> (second));
        if (mirrored_first > 0)
            std::memcpy (plane + capacity + write_position, plane + write_position,
                         sizeof (float) * static_cast<std::size_t> (mirrored_first));
        // The wrapped part always starts at frame 0, so up to max_block of its frames go to the
        // mirror too; process_block keeps each block within max_block.
        if (second > 0)
            std::memcpy (plane + capacity, plane, sizeof (float) * static_cast<std::size_t> (std::min (second, max_block)));
    }
    // Because capacity is a power of two, the mask wraps the position: 1000 + 64 with capacity
    // 1024 gives 40.
    write_position = (write_position + num_frames) & mask;
}

template <int C>
void A2FastModel<C>::Ring::fill (const Frame& frame) noexcept
{
    for (int c = 0; c < C; ++c)
    {
        const auto begin = frames.begin() + static_cast<std::ptrdiff_t> (c) * plane_frames;
        // The whole plane, mirror included, takes the one value.
        std::fill (begin, begin + plane_frames, frame[static_cast<std::size_t> (c)]);
    }
    write_position = look_back;
}

template <int C>
typename A2FastModel<C>::Frame A2FastModel<C>::Ring::newest() const noexcept
{
    Frame frame {};
    // The frame written last, wrapping from position 0 to capacity - 1.
    const int position = (write_position - 1) & mask;
    for (int c = 0; c < C; ++c)
        frame[static_cast<std::size_t> (c)] = frames[static_cast<std::size_t> (c) * static_cast<std::size_t> (plane_frames)
                                                     + static_cast<std::size_t> (position)];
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
        // This is the history a layer needs: a kernel of 6 taps at dilation 8 reaches 5 x 8 = 40
        // frames back.
        layer.ring.look_back = (layer.kernel_size - 1) * layer.dilation;
        layer.taps.assign (static_cast<std::size_t> (layer.kernel_size), Square {});
    }
    head_ring.look_back = head_look_back;

    // The weights come in this order: rechannel; per layer the taps (by output, then input
    // channel, then tap), bias, mixin, 1x1 mix and its bias; the head taps by channel then tap;
    // then head bias and scale. Too few or too many weights throw.
    WeightReader reader (weights);
    for (auto& weight : rechannel)
        weight = reader.next();
    for (auto& layer : layers)
    {
        for (int o = 0; o < C; ++o)
            for (int c = 0; c < C; ++c)
                for (int t = 0; t < layer.kernel_size; ++t)
                    layer.taps[static_cast<std::size_t> (t)][static_cast<std::size_t> (o * C + c)] = reader.next();
        for (auto& weight : layer.bias)
            weight = reader.next();
        for (auto& weight : layer.mixin)
            weight = reader.next();
        for (auto& weight : layer.layer1x1)
            weight = reader.next();
        for (auto& weight : layer.layer1x1_bias)
            weight = reader.next();
    }
    for (int c = 0; c < C; ++c)
        for (int t = 0; t < a2_head_taps; ++t)
            head_taps[static_cast<std::size_t> (t)][static_cast<std::size_t> (c)] = reader.next();
    head_bias = reader.next();
    head_scale = reader.next();
    reader.finish();

    // The receptive field is the head's taps plus every layer's history.
    receptive_field = a2_head_taps;
    for (const auto& layer : layers)
        receptive_field += layer.ring.look_back;
}

template <int C>
A2FastModel<C>::~A2FastModel() = default;

template <int C>
void A2FastModel<C>::set_max_buffer_size (int size)
{
    // Everything is built aside and moved in at the end, so a size that cannot
    // be had leaves the model running at the previous one: the rings and work
    // buffers use max_buffer_size as their stride and mirror length.
    check_max_buffer_size (size);
    const auto frames = static_cast<std::size_t> (size);
    std::array<Ring, a2_layer_count> new_rings;
    for (std::size_t i = 0; i < new_rings.size(); ++i)
    {
        // look_back is copied before resize, which reads it.
        new_rings[i].look_back = layers[i].ring.look_back;
        new_rings[i].resize (size);
    }
    Ring new_head_ring;
    new_head_ring.look_back = head_ring.look_back;
    new_head_ring.resize (size);
    // residual and head_sum hold C planes of size frames each; the input and output buffers hold
    // one.
    std::vector<float> new_residual (frames * C, 0.0f), new_head_sum (frames * C, 0.0f), new_input (frames, 0.0f),
        new_output (frames, 0.0f);

    for (std::size_t i = 0; i < new_rings.size(); ++i)
        layers[i].ring = std::move (new_rings[i]);
    head_ring = std::move (new_head_ring);
    residual = std::move (new_residual);
    head_sum = std::move (new_head_sum);
    input_float = std::move (new_input);
    output_float = std::move (new_output);
    // The base size changes last, so max_buffer_size, the stride run_block uses, changes only
    // after the new buffers are in place.
    DSP::set_max_buffer_size (size);
}

template <int C>
void A2FastModel<C>::warm_up()
{
    // The first call runs the base warm-up and records each ring's newest frame; later calls
    // refill the rings from those frames instead.
    if (! warm_frames_kept)
    {
        DSP::warm_up();
        // A warm-up cut short by a stop request leaves no steady state to keep.
        if (stop_requested())
            return;
        for (auto& layer : layers)
            layer.warm_frame = layer.ring.newest();
        head_warm_frame = head_ring.newest();
        warm_frames_kept = true;
        return;
    }

    // Silence settles every ring to one constant frame: put it back directly.
    if (max_buffer_size == 0)
        set_max_buffer_size (4096);
    for (auto& layer : layers)
        layer.ring.fill (layer.warm_frame);
    head_ring.fill (head_warm_frame);
}

// Eight frames at a time in one vector per channel; the remainder of a block
// one frame at a time.
constexpr int lanes = 8;

template <int C>
template <int K>
void A2FastModel<C>::process_layer (Layer& layer, int num_frames) noexcept
{
    const auto stride = static_cast<std::size_t> (max_buffer_size);
    // The ring takes the residual stream as it stood before this layer adds to it.
    layer.ring.write (residual.data(), max_buffer_size, num_frames, max_buffer_size);

    // Tap t reads the frame (K - 1 - t) x dilation before the current one.
    const auto plane = static_cast<std::size_t> (layer.ring.plane_frames);
    const float* windows[K];
    for (int t = 0; t < K; ++t)
        windows[t] = layer.ring.window (num_frames, (K - 1 - t) * layer.dilation);

    const float* x = input_float.data();
    float* stream = residual.data();
    float* head = head_sum.data();
    const auto& taps = layer.taps;

    // Eight channels: sixteen frames and four outputs per pass fill the vector
    // registers with independent sums; three channels: eight frames, all outputs.
    constexpr int layer_lanes = C % 4 == 0 ? 2 * lanes : lanes;
    constexpr int output_group = C % 4 == 0 ? 4 : C;

    const auto run_frames = [&] (auto lane_count, int j)
    {
        constexpr int L = decltype (lane_count)::value;
        using Lane = Eigen::Array<float, L, 1>;
        using LaneMap = Eigen::Map<Lane>;
        using ConstLaneMap = Eigen::Map<const Lane>;

        // Every layer also sees the raw input through its mixin weights.
        const Lane input = ConstLaneMap (x + j);
        Lane z[C];
        // A few outputs per pass keep their sums in registers.
        for (int first = 0; first < C; first += output_group)
        {
            Lane sum[output_group];
            for (int q = 0; q < output_group; ++q)
                sum[q] = layer.mixin[static_cast<std::size_t> (first + q)] * input + layer.bias[static_cast<std::size_t> (first + q)];
            for (int t = 0; t < K; ++t)
            {
                const float* tap = taps[static_cast<std::size_t> (t)].data() + first * C;
                for (int c = 0; c < C; ++c)
                {
                    const Lane h = ConstLaneMap (windows[t] + static_cast<std::size_t> (c) * plane + static_cast<std::size_t> (j));
                    for (int q = 0; q < output_group; ++q)
                        sum[q] += tap[q * C + c] * h;
                }
            }
            for (int q = 0; q < output_group; ++q)
                z[first + q] = sum[q];
        }

        Lane a[C];
        for (int o = 0; o < C; ++o)
        {
            a[o] = z[o].max (leaky_slope * z[o]);
            // Each layer's activations add into the head sum, which run_block cleared for this
            // block.
            LaneMap (head + static_cast<std::size_t> (o) * stride + static_cast<std::size_t> (j)) += a[o];
        }
        // The 1x1 mix needs all C activations, so it runs only after they are all computed; adding
        // it into the stream leaves this layer's windows unchanged, since they read the ring's
        // copy.
        for (int o = 0; o < C; ++o)
        {
            Lane mixed = Lane::Constant (layer.layer1x1_bias[static_cast<std::size_t> (o)]);
            for (int c = 0; c < C; ++c)
                mixed += layer.layer1x1[static_cast<std::size_t> (o * C + c)] * a[c];
            LaneMap (stream + static_cast<std::size_t> (o) * stride + static_cast<std::size_t> (j)) += mixed;
        }
    };

    // With 8 channels and 37 frames, this makes two 16-frame passes, then 5 single frames.
    int j = 0;
    for (; j + layer_lanes <= num_frames; j += layer_lanes)
        run_frames (std::integral_constant<int, layer_lanes>(), j);
    for (; j < num_frames; ++j)
        run_frames (std::integral_constant<int, 1>(), j);
}

template <int C>
void A2FastModel<C>::process_head (int num_frames) noexcept
{
    head_ring.write (head_sum.data(), max_buffer_size, num_frames, max_buffer_size);
    const auto plane = static_cast<std::size_t> (head_ring.plane_frames);
    const float* windows[a2_head_taps];
    for (int t = 0; t < a2_head_taps; ++t)
        windows[t] = head_ring.window (num_frames, head_look_back - t);

    const auto run_frames = [&] (auto lane_count, int j)
    {
        constexpr int L = decltype (lane_count)::value;
        using Lane = Eigen::Array<float, L, 1>;
        using ConstLaneMap = Eigen::Map<const Lane>;

        Lane sum = Lane::Constant (head_bias);
        for (int t = 0; t < a2_head_taps; ++t)
            for (int c = 0; c < C; ++c)
                sum += head_taps[static_cast<std::size_t> (t)][static_cast<std::size_t> (c)]
                       * ConstLaneMap (windows[t] + static_cast<std::size_t> (c) * plane + static_cast<std::size_t> (j));
        Eigen::Map<Lane> (output_float.data() + j) = sum * head_scale;
    };

    int j = 0;
    for (; j + lanes <= num_frames; j += lanes)
        run_frames (std::integral_constant<int, lanes>(), j);
    for (; j < num_frames; ++j)
        run_frames (std::integral_constant<int, 1>(), j);
}

template <int C>
void A2FastModel<C>::run_block (double** input, double** output, int num_frames) noexcept
{
    const auto stride = static_cast<std::size_t> (max_buffer_size);
    for (int j = 0; j < num_frames; ++j)
    {
        // A non-finite sample would stay in every history: it enters as silence.
        float x = static_cast<float> (input[0][j]);
        if (! std::isfinite (x))
            x = 0.0f;
        input_float[static_cast<std::size_t> (j)] = x;
    }
    for (int c = 0; c < C; ++c)
    {
        float* plane = residual.data() + static_cast<std::size_t> (c) * stride;
        const float weight = rechannel[static_cast<std::size_t> (c)];
        for (int j = 0; j < num_frames; ++j)
            plane[j] = input_float[static_cast<std::size_t> (j)] * weight;
        // The layers add into head_sum, so its planes start each block at zero.
        std::fill_n (head_sum.data() + static_cast<std::size_t> (c) * stride, num_frames, 0.0f);
    }

    for (auto& layer : layers)
    {
        // The kernel size picks the compiled tap count: 6, otherwise 15.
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

    if (max_buffer_size == 0)
    {
        // Not sized yet: sizing here would allocate on the audio thread.
        std::fill_n (output[0], num_frames, 0.0);
        return;
    }

    // Long blocks run in pieces of at most max_buffer_size, the most the buffers and ring mirrors
    // hold: 1300 frames at 512 run as 512, 512 and 276.
    for (int start = 0; start < num_frames; start += max_buffer_size)
    {
        const int piece = std::min (max_buffer_size, num_frames - start);
        double* piece_input = input[0] + start;
        double* piece_output = output[0] + start;
        run_block (&piece_input, &piece_output, piece);
    }
}

// Only these channel counts are compiled, matching what A2FastConfig::create builds.
template class A2FastModel<3>;
template class A2FastModel<8>;
} // namespace nam::wavenet::a2_fast
