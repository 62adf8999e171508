#pragma once

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

// Loads the built bundle, failing the test with the loader's reason.
inline std::unique_ptr<sumira::host::HostedPlugin> loadBundle()
{
    juce::String error;
    auto plugin = sumira::host::HostedPlugin::load (SUMIRA_VST3_PATH, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// A suite that shares one loaded instance between its tests.
class HostedBundleSuite : public testing::Test
{
protected:
    static void SetUpTestSuite() { shared = loadBundle(); }
    static void TearDownTestSuite() { shared.reset(); }

    void SetUp() override
    {
        ASSERT_NE (shared, nullptr);
    }

    static sumira::host::HostedPlugin& plugin() { return *shared; }

    inline static std::unique_ptr<sumira::host::HostedPlugin> shared;
};

// Sets parameters from text, as typed into a host.
inline void setParameters (sumira::host::HostedPlugin& plugin,
                           std::initializer_list<std::pair<const char*, const char*>> values)
{
    for (const auto& [id, text] : values)
    {
        juce::String error;
        ASSERT_TRUE (plugin.setParameterFromText (id, text, error)) << error;
    }
}

// Deterministic noise, a different stream per channel.
inline juce::AudioBuffer<float> makeNoise (int channels, int samples, float level, unsigned seed)
{
    juce::AudioBuffer<float> noise (channels, samples);
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-level, level);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            noise.setSample (c, i, uniform (generator));
    return noise;
}
