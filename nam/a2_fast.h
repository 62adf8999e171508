#pragma once

#include <array>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"

namespace nam::wavenet::a2_fast
{
// The one fixed WaveNet layout this model runs: one layer array of 23 layers,
// 3 or 8 channels, LeakyReLU(0.01), a layer1x1 on every layer and a 16-tap head.
inline constexpr int a2_layer_count = 23;
inline constexpr int a2_head_taps = 16;
inline constexpr std::array<int, a2_layer_count> a2_kernel_sizes { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
inline constexpr std::array<int, a2_layer_count> a2_dilations { 1,  3, 7,  17, 41, 101, 239, 1,  3,  7,  17, 41,
                                                                101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239 };

// True when a "WaveNet" config has exactly that layout; then the channel count
// (3 or 8) goes to *channels when given. Never throws, whatever the JSON: a
// mismatch only sends the file to the general WaveNet.
bool is_a2_shape (const nlohmann::json& config, int* channels = nullptr);

class A2FastConfig : public ModelConfig
{
public:
    explicit A2FastConfig (int channels_) : channels (channels_) {}

    // Throws std::runtime_error "A2FastConfig: unsupported channel count <C>" for C other than 3 and 8.
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    int get_channels() const noexcept { return channels; }

private:
    int channels;
};

// Throws std::runtime_error "create_a2_fast_config: config does not match A2 shape".
std::unique_ptr<A2FastConfig> create_a2_fast_config (const nlohmann::json& config, double expected_sample_rate);

// The A2 network with fixed-size arithmetic. Each layer keeps its input
// history in a power-of-two ring per channel with a mirrored tail (the first
// max_buffer_size frames copied after the end), so every tap reads one
// contiguous window of the block's frames. Signals are stored channel by
// channel, so eight frames are computed at once in one vector per channel.
template <int C>
class A2FastModel : public DSP
{
public:
    // Reads the weights in the general WaveNet's order for this layout.
    // Throws std::runtime_error "A2FastModel: weight stream exhausted" or
    // "A2FastModel: weight stream has <B> trailing bytes".
    A2FastModel (const std::vector<float>& weights, double expected_sample_rate);
    ~A2FastModel() override;

    // Runs silence once and keeps the settled newest frame of every ring; every
    // later call refills the rings from those frames and runs nothing.
    void warm_up() override;
    // A block above the size set runs in pieces of that size (nothing is
    // re-allocated on the audio thread); an unsized model writes silence.
    void process_block (double** input, double** output, int num_frames) override;
    int warm_up_sample_count() override { return receptive_field; }
    void set_max_buffer_size (int size) override;

    int get_receptive_field() const noexcept { return receptive_field; }
    bool get_warm_frames_kept() const noexcept { return warm_frames_kept; }

    // History rings, for tests: C planes of capacity + max_buffer_size frames,
    // plane c starting at c x get_plane_frames (frame positions below).
    const std::vector<float>& get_layer_ring (int layer) const { return layer_at (layer).ring.frames; }
    const std::array<float, C>& get_layer_warm_frame (int layer) const { return layer_at (layer).warm_frame; }
    int get_layer_write_position (int layer) const { return layer_at (layer).ring.write_position; }
    int get_layer_capacity (int layer) const { return layer_at (layer).ring.capacity; }
    int get_layer_plane_frames (int layer) const { return layer_at (layer).ring.plane_frames; }
    const std::vector<float>& get_head_ring() const noexcept { return head_ring.frames; }
    const std::array<float, C>& get_head_warm_frame() const noexcept { return head_warm_frame; }
    int get_head_write_position() const noexcept { return head_ring.write_position; }
    int get_head_plane_frames() const noexcept { return head_ring.plane_frames; }

private:
    using Frame = std::array<float, C>;
    using Square = std::array<float, C * C>; // element (o, c) at o * C + c

    // Per channel, a power-of-two ring of samples with a mirror of its first
    // max_block samples just past the end.
    struct Ring
    {
        std::vector<float> frames;
        int capacity = 0;
        int mask = 0;
        int plane_frames = 0; // capacity + max_block
        int write_position = 0;
        int look_back = 0;

        void resize (int max_block);
        // Stores n frames (plane c of the block at block + c x block_stride)
        // at the write position, mirroring those that land in the first
        // max_block frames, and advances.
        void write (const float* block, int block_stride, int num_frames, int max_block) noexcept;
        // Plane 0 of the n contiguous frames that end `delay` frames before
        // the newest frame written (valid after write); plane c is
        // plane_frames further on.
        const float* window (int num_frames, int delay) const noexcept
        {
            return frames.data() + ((write_position - num_frames - delay) & mask);
        }
        void fill (const Frame& frame) noexcept;
        Frame newest() const noexcept;
    };

    struct Layer
    {
        int kernel_size = 0;
        int dilation = 0;
        std::vector<Square> taps; // tap 0 looks furthest back
        Frame bias {};
        Frame mixin {};
        Square layer1x1 {};
        Frame layer1x1_bias {};
        Ring ring;
        Frame warm_frame {};
    };

    const Layer& layer_at (int layer) const { return layers.at (static_cast<std::size_t> (layer)); }

    template <int K>
    void process_layer (Layer& layer, int num_frames) noexcept;
    void process_head (int num_frames) noexcept;
    void run_block (double** input, double** output, int num_frames) noexcept;

    std::array<Layer, a2_layer_count> layers;
    Frame rechannel {};
    std::array<Frame, a2_head_taps> head_taps {};
    float head_bias = 0.0f;
    float head_scale = 0.0f;
    Ring head_ring;
    Frame head_warm_frame {};
    // Work buffers of max_buffer_size frames: the residual stream and the summed
    // layer outputs (C planes each), the input and output as float.
    std::vector<float> residual, head_sum, input_float, output_float;
    int receptive_field = 0;
    bool warm_frames_kept = false;
};

extern template class A2FastModel<3>;
extern template class A2FastModel<8>;
} // namespace nam::wavenet::a2_fast
