#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/slimmable_model.h"
#include "nam/wavenet_model.h"

namespace nam::slimmable_wavenet
{
// The only slimming method: keep the leading channels of every weight block.
extern const std::string slice_channels_uniform;

// True when one of the config's own layer arrays carries a "slimmable" object
// with the method "slice_channels_uniform". Throws std::runtime_error
// "SlimmableWavenet: unsupported slimmable method '<m>'" for another non-empty method.
bool is_slimmable_config (const nlohmann::json& config);

class SlimmableWavenetConfig : public ModelConfig
{
public:
    SlimmableWavenetConfig (nlohmann::json config_, double expected_sample_rate_)
        : config (std::move (config_)), expected_sample_rate (expected_sample_rate_)
    {
    }

    // Reads the WaveNet config (its "model" member when it has one) with every
    // WaveNet check, and the allowed channel counts of each layer array.
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

private:
    nlohmann::json config;
    double expected_sample_rate;
};

std::unique_ptr<ModelConfig> parse_slimmable_wavenet_config (const nlohmann::json& config, double expected_sample_rate);

// A WaveNet whose layer arrays can run with fewer channels: a narrower model is
// an ordinary WaveNet built from the leading rows and columns of every weight
// block. A new width is built and reset off the audio thread and swapped in at
// the start of the next block.
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    // A model and the channel count of each layer array it was built for.
    struct StagedSlimModel
    {
        std::shared_ptr<DSP> model;
        std::vector<int> channels;
    };

    // per_array_allowed_channels: one ascending list per layer array (empty:
    // always full width), each ending at the array's channels, entries >= 1.
    SlimmableWavenet (std::vector<wavenet::LayerArrayParams> layer_array_params,
                      std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                      bool with_head, nlohmann::json condition_dsp_config, std::vector<float> weights,
                      double expected_sample_rate);
    ~SlimmableWavenet() override;

    void warm_up() override;
    // Swaps in a staged model first (at most one switch between collections of
    // the retired one), then runs the active model.
    void process_block (double** input, double** output, int num_frames) override;
    // The active model's, so a chain or container around it warms it fully.
    int warm_up_sample_count() override;
    void Reset (double sample_rate, int max_buffer_size) override;
    void set_warm_up_on_reset (bool value) override;
    void set_max_buffer_size (int size) override;

    // Off the audio thread: builds (and, after a Reset, resets) the model for
    // the size and stages it. A failing build changes nothing.
    void set_slimmable_size (double size) override;
    std::vector<double> size_boundaries() override;

    // Off the audio thread: frees the model the audio thread last swapped out.
    void collect_retired();

    // For tests and tools; not for the audio thread while another thread switches.
    DSP& get_active_model() const noexcept { return *active_record->model; }
    const std::vector<int>& get_active_channels() const noexcept { return active_record->channels; }
    bool has_staged_model() const { return staged_model.load() != nullptr; }
    std::vector<int> get_staged_channels() const;

    // Exposed so a sliced model can be checked against hand-made weights.
    std::vector<float> slice_weights (const std::vector<int>& counts) const;
    std::vector<wavenet::LayerArrayParams> slice_layer_array_params (const std::vector<int>& counts) const;

private:
    std::vector<int> full_channels() const;
    std::shared_ptr<DSP> build_slim_model (const std::vector<int>& counts) const;
    void set_active_channels (const std::vector<int>& counts);
    void stage_channels (const std::vector<int>& counts);

    std::vector<wavenet::LayerArrayParams> layer_array_params;
    std::vector<std::vector<int>> per_array_allowed_channels;
    int wavenet_in_channels;
    float head_scale;
    bool with_head;
    nlohmann::json condition_dsp_config;
    std::vector<float> weights;

    // The running model with its channel counts. Written by the constructor,
    // then only by the audio thread's process_block; a switching thread reads
    // the counts through active_view, whose record stays alive until that
    // thread itself collects it.
    std::shared_ptr<StagedSlimModel> active_record;
    std::atomic<const StagedSlimModel*> active_view { nullptr };

    // Hand-over of a new width: a switching thread stores it (release), the
    // audio thread takes it with an exchange at the start of a block.
    std::atomic<std::shared_ptr<StagedSlimModel>> staged_model;

    // Hand-back of the model swapped out, so the audio thread never frees one:
    // the audio thread stores it and then sets retired_pending (release), only
    // while retired_pending is clear; a switching thread (under control_mutex)
    // takes it, frees it and clears the flag.
    std::atomic<std::shared_ptr<StagedSlimModel>> retired_model;
    std::atomic<bool> retired_pending { false };

    // Serialises the threads that switch, reset or collect.
    std::mutex control_mutex;

    int last_reset_buffer_size = 0;
    double last_reset_rate = 0.0;
};
} // namespace nam::slimmable_wavenet
