#pragma once

#include <atomic>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"

// A tiny model registered under "SumiraTestStage" for the tests of models that
// hold other models: a gain per output channel, with every call it receives
// recorded. Config keys: "in", "out" (channel counts, default 1), "gain"
// (default 1), "warm_up" (its warm-up length, default 0), "refuse_rate" (a
// Reset with this rate throws), "hold" (process_block waits while
// TestStage::hold_gate is closed).
class TestStage : public nam::DSP
{
public:
    TestStage (const nlohmann::json& config, double expected_sample_rate);

    void process_block (double** input, double** output, int num_frames) override;
    int warm_up_sample_count() override { return warm_up_length; }
    void Reset (double sample_rate, int max_buffer_size) override;
    void set_max_buffer_size (int size) override;

    float gain = 1.0f;
    int warm_up_length = 0;
    double refuse_rate = 0.0;
    bool hold = false;

    int reset_count = 0;
    double last_reset_rate = 0.0;
    int last_reset_size = 0;
    bool flag_during_last_reset = false;
    long long frames_processed = 0;
    int blocks_processed = 0;
    int largest_block = -1;
    int oversized_blocks = 0;
    std::atomic<bool> processing { false };
    std::atomic<int> resets_while_processing { 0 };

    // Open (true) by default; a test closes it to keep a "hold" stage inside process_block.
    static std::atomic<bool> hold_gate;
    static std::atomic<int> holding;
};

// A complete model document of a test stage.
nlohmann::json stage_document (nlohmann::json config, std::optional<double> sample_rate = std::nullopt);

// A complete model document of any architecture.
nlohmann::json model_document (const std::string& architecture, nlohmann::json config, nlohmann::json weights,
                               std::optional<double> sample_rate = std::nullopt);
