/*
 * Implements TestStage, a gain-only DSP that records the calls it gets, and registers its parser
 * under "SumiraTestStage" during static initialisation so build_model can create it from a
 * document. The processing flag, set around each block, lets Reset and set_max_buffer_size count
 * calls that overlap a block on another thread.
 */
#include "TestStageModel.h"

#include <stdexcept>
#include <thread>

// Shared by all stages: tests close hold_gate to keep every "hold" stage inside process_block, and
// holding counts those waiting.
std::atomic<bool> TestStage::hold_gate { true };
std::atomic<int> TestStage::holding { 0 };

TestStage::TestStage (const nlohmann::json& config, double expected_sample_rate)
    : DSP (config.value ("in", 1), config.value ("out", 1), expected_sample_rate)
{
    gain = config.value ("gain", 1.0f);
    warm_up_length = config.value ("warm_up", 0);
    refuse_rate = config.value ("refuse_rate", 0.0);
    hold = config.value ("hold", false);
}

void TestStage::process_block (double** input, double** output, int num_frames)
{
    processing = true;
    if (hold)
    {
        ++holding;
        while (! hold_gate.load())
            std::this_thread::yield();
        --holding;
    }
    // Counts blocks longer than the size set by the last Reset or set_max_buffer_size.
    if (num_frames > max_buffer_size)
        ++oversized_blocks;
    largest_block = std::max (largest_block, num_frames);
    frames_processed += num_frames;
    ++blocks_processed;
    // Output channel o reads input o mod in_channels; with one input and two outputs both copy
    // input 0.
    for (int o = 0; o < out_channels; ++o)
        for (int j = 0; j < num_frames; ++j)
            output[o][j] = gain * input[o % in_channels][j];
    processing = false;
}

void TestStage::Reset (double sample_rate, int max_buffer_size_)
{
    if (processing)
        ++resets_while_processing;
    // Throws before any counter changes; with the default refuse_rate of 0, a Reset at rate 0
    // throws too.
    if (sample_rate == refuse_rate)
        throw std::runtime_error ("TestStage: rate refused");
    ++reset_count;
    last_reset_rate = sample_rate;
    last_reset_size = max_buffer_size_;
    // Records the flag as it stands during this Reset, before DSP::Reset runs.
    flag_during_last_reset = warm_up_on_reset;
    frames_processed = 0;
    DSP::Reset (sample_rate, max_buffer_size_);
}

void TestStage::set_max_buffer_size (int size)
{
    if (processing)
        ++resets_while_processing;
    DSP::set_max_buffer_size (size);
}

namespace
{
class TestStageConfig : public nam::ModelConfig
{
public:
    explicit TestStageConfig (nlohmann::json config_) : config (std::move (config_)) {}
    std::unique_ptr<nam::DSP> create (std::vector<float>, double expected_sample_rate) override
    {
        return std::make_unique<TestStage> (config, expected_sample_rate);
    }

private:
    nlohmann::json config;
};

const nam::ParserRegistration test_stage_registration ("SumiraTestStage", [] (const nlohmann::json& config, double) {
    return std::make_unique<TestStageConfig> (config);
});
} // namespace

nlohmann::json model_document (const std::string& architecture, nlohmann::json config, nlohmann::json weights,
                               std::optional<double> sample_rate)
{
    nlohmann::json document = { { "version", "0.5.0" },
                                { "architecture", architecture },
                                { "config", std::move (config) },
                                { "weights", std::move (weights) } };
    if (sample_rate)
        document["sample_rate"] = *sample_rate;
    return document;
}

nlohmann::json stage_document (nlohmann::json config, std::optional<double> sample_rate)
{
    // A null config becomes an empty object, so every key takes its default.
    if (config.is_null())
        config = nlohmann::json::object();
    return model_document ("SumiraTestStage", std::move (config), nlohmann::json::array(), sample_rate);
}
