#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace testsupport
{
using Channels = std::vector<std::vector<float>>;

// A folder of its own under the temporary directory, removed afterwards.
class TempFolder
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("sumira-test", "", false))
    {
        EXPECT_TRUE (folder.createDirectory());
    }
    ~TempFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // A 32-bit float WAV, so the samples come back exactly.
    juce::File writeWav (const juce::String& name, const Channels& channels, double rate) const
    {
        const auto target = file (name);
        target.deleteFile(); // an output stream appends to what is there
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (target);
        EXPECT_TRUE (stream->openedOk());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned) channels.size(), 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer == nullptr)
            return target;
        stream.release(); // the writer owns it now
        std::vector<const float*> pointers;
        for (const auto& channel : channels)
            pointers.push_back (channel.data());
        if (! channels.empty() && ! channels[0].empty())
        {
            EXPECT_TRUE (writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size()));
        }
        return target;
    }

    const juce::File folder;
};

// Uniform noise under an exponential decay: a stand-in impulse response.
inline std::vector<float> decayingNoise (int length, unsigned seed = 1, double decaySamples = 400.0)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> x ((size_t) length);
    for (int n = 0; n < length; ++n)
        x[(size_t) n] = noise (random) * (float) std::exp (-n / decaySamples);
    return x;
}
} // namespace testsupport
