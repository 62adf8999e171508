#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/slimmable_model.h"

namespace nam::container
{
// The configuration of a "SlimmableContainer": parsed only in create.
class ContainerConfig : public ModelConfig
{
public:
    ContainerConfig (nlohmann::json config_, double expected_sample_rate_)
        : config (std::move (config_)), expected_sample_rate (expected_sample_rate_)
    {
    }
    ~ContainerConfig() override = default;

    // The top-level weights are ignored: every submodel carries its own.
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

private:
    nlohmann::json config;
    double expected_sample_rate;
};

std::unique_ptr<ModelConfig> parse_container_config (const nlohmann::json& config, double expected_sample_rate);

struct ContainerSubmodel
{
    double max_value = 0.0;
    std::unique_ptr<DSP> model;
};

// Complete models of increasing size, each tagged with a size threshold; one
// of them, the last (largest) after construction, does all the work.
class ContainerModel : public DSP, public SlimmableModel
{
public:
    // Each submodel must be one-in/one-out, the container being so. Without a
    // rate of its own the container takes the active submodel's.
    ContainerModel (std::vector<ContainerSubmodel> submodels, double expected_sample_rate);
    ~ContainerModel() override = default;

    void warm_up() override;
    void process_block (double** input, double** output, int num_frames) override;
    int warm_up_sample_count() override;
    void Reset (double sample_rate, int max_buffer_size) override;
    void set_warm_up_on_reset (bool value) override;

    // Stores the size and sizes the active submodel for it.
    void set_max_buffer_size (int size) override;

    // Picks the first submodel whose threshold is above the size (clamped to
    // [0, 1], NaN as 1), resets it and makes it active. Call off the audio
    // thread; it waits until the audio thread has left that submodel.
    void set_slimmable_size (double size) override;
    std::vector<double> size_boundaries() override;

    std::size_t get_active_index() const noexcept { return active_index.load(); }
    std::size_t size() const noexcept { return submodels.size(); }
    DSP& get_submodel (std::size_t index) const { return *submodels.at (index).model; }

private:
    static constexpr std::size_t none = static_cast<std::size_t> (-1);

    std::vector<ContainerSubmodel> submodels;

    // Hand-over between a switching thread and the audio thread. The switcher
    // (holding switch_mutex) is the only writer of active_index; the audio
    // thread reads it at the start of each block and publishes the index it is
    // running in in_use_index (none between blocks), re-reading active_index
    // after publishing. Before resetting a submodel the switcher waits until
    // in_use_index no longer names it, so a reset never races a block. Nothing
    // is freed by a switch: every submodel lives as long as the container.
    std::atomic<std::size_t> active_index;
    std::atomic<std::size_t> in_use_index { none };
    std::mutex switch_mutex;
};
} // namespace nam::container
