#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/wavenet_model.h"

namespace nam::wavenet
{
// A general WaveNet as read from a model file's "config".
struct WaveNetConfig : public ModelConfig
{
    int in_channels = 1;
    std::vector<LayerArrayParams> layers;
    float head_scale = 1.0f;
    bool with_head = false;
    std::optional<PostStackHeadParams> head;
    std::unique_ptr<DSP> condition_dsp;

    // Builds the WaveNet; the condition model moves into it.
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
};

// The parser registered under "WaveNet": picks the model kind and reads its configuration.
std::unique_ptr<ModelConfig> parse_wavenet_config (const nlohmann::json& config, double expected_sample_rate);

// Reads the general WaveNet configuration with all its checks.
WaveNetConfig read_wavenet_config (const nlohmann::json& config, double expected_sample_rate);

// "gated", "blended" or "none"; anything else throws std::runtime_error "Invalid gating_mode: <text>".
GatingMode parse_gating_mode (const std::string& text);

// One FiLM position of a layer-array object: absent or false is inactive; an
// object is active (default), with shift (default) and one group (default).
FiLMParams parse_film_params (const nlohmann::json& layer_array, const std::string& key);
} // namespace nam::wavenet
