#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"

namespace nam::sequential
{
// The configuration of a "Sequential" model: the list of child documents,
// kept unparsed until create.
class SequentialConfig : public ModelConfig
{
public:
    explicit SequentialConfig (nlohmann::json config_) : config (std::move (config_)) {}
    ~SequentialConfig() override = default;

    // Top-level weights must be empty: every child carries its own.
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

private:
    nlohmann::json config;
};

std::unique_ptr<ModelConfig> parse_sequential_config (const nlohmann::json& config, double expected_sample_rate);

// Builds every element of "models" as a complete model of its own.
std::vector<std::unique_ptr<DSP>> build_sequential_children (const nlohmann::json& config);

// A chain of complete models, each one's output the next one's input. Audio
// passes between children through joint buffers sized by set_max_buffer_size,
// so a block is never copied; the chain warms up as one model.
class SequentialModel : public DSP
{
public:
    SequentialModel (std::vector<std::unique_ptr<DSP>> children, double expected_sample_rate);
    ~SequentialModel() override = default;

    void warm_up() override;
    void process_block (double** input, double** output, int num_frames) override;

    // Sum of the children's counts, saturating at the largest int.
    int warm_up_sample_count() override;

    // Resets the children with their own warm-up switched off, then warms the
    // whole chain once. Their flags come back also when a child throws.
    void Reset (double sample_rate, int max_buffer_size) override;
    void set_warm_up_on_reset (bool value) override;

    // Sizes the joints and passes the size on to every child, so no child is
    // ever handed a block larger than it was sized for.
    void set_max_buffer_size (int size) override;

    std::size_t size() const noexcept { return models.size(); }
    DSP& get_model (std::size_t index) const { return *models.at (index); }

private:
    void restore_child_warm_up_flags (const std::vector<bool>& flags);

    std::vector<std::unique_ptr<DSP>> models;
    std::vector<std::vector<std::vector<double>>> intermediate_buffers;
    std::vector<std::vector<double*>> intermediate_pointers;
};
} // namespace nam::sequential
