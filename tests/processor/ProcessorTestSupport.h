#pragma once

#include "processor/KeltoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

namespace testsupport
{
// Sets a parameter in its own units, as a host would through the parameter object.
inline void setParameter (KeltoProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline float rawValue (KeltoProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

enum class Layout
{
    monoToStereo,
    stereoToMono,
    stereoToStereo
};

inline std::unique_ptr<KeltoProcessor> makeProcessor (Layout layout = Layout::stereoToStereo)
{
    auto p = std::make_unique<KeltoProcessor>();
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    const bool monoIn = layout == Layout::monoToStereo;
    const bool monoOut = layout == Layout::stereoToMono;
    buses.inputBuses.add (monoIn ? mono : stereo);
    buses.outputBuses.add (monoOut ? mono : stereo);
    EXPECT_TRUE (p->setBusesLayout (buses));
    return p;
}

// A guitar-like test signal: a decaying harmonic tone with a little noise.
inline juce::AudioBuffer<float> testSignal (int channels, int samples, double fs, float level = 0.25f)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / fs;
        const double tone = std::sin (2.0 * M_PI * 110.0 * t) + 0.5 * std::sin (2.0 * M_PI * 220.0 * t + 0.3)
                            + 0.25 * std::sin (2.0 * M_PI * 330.0 * t + 1.1);
        const float x = level * (float) (tone / 1.75 * std::exp (-2.0 * t)) + noise (rng);
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, c == 0 ? x : 0.8f * x);
    }
    return buffer;
}

// Runs the processor over a whole buffer in host blocks of the given size.
inline void render (KeltoProcessor& p, juce::AudioBuffer<float>& io, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < io.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, io.getNumSamples() - start);
        juce::AudioBuffer<float> view (io.getArrayOfWritePointers(), io.getNumChannels(), start, n);
        p.processBlock (view, midi);
    }
}

// A buffer with as many channels as the processor's widest bus, input copied in.
inline juce::AudioBuffer<float> hostBuffer (const KeltoProcessor& p, const juce::AudioBuffer<float>& input)
{
    const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> io (channels, input.getNumSamples());
    io.clear();
    for (int c = 0; c < std::min (channels, input.getNumChannels()); ++c)
        io.copyFrom (c, 0, input, c, 0, input.getNumSamples());
    return io;
}

// Runs the message loop (the processor's timer among it) until the condition
// holds; false after 20 s.
inline bool runMessagesUntil (const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}
} // namespace testsupport
