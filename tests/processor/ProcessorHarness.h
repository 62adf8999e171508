#pragma once

#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A processor built and prepared the way a host does it, with helpers to set
// parameters in their own units and to run a long signal through it block by block.
class ProcessorHarness
{
public:
    explicit ProcessorHarness (double sampleRate = 48000.0, int blockSize = 512)
        : fs (sampleRate), block (blockSize)
    {
        processor = std::make_unique<KeltoProcessor>();
    }

    void set (const juce::String& id, float value)
    {
        auto* parameter = processor->apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void prepare() { processor->prepareToPlay (fs, block); }

    // Called before each host block with the block's first sample: where a
    // test changes a parameter while the signal plays.
    using BlockHook = std::function<void (int start)>;

    // Runs left/right input through the processor in host blocks; returns both output channels.
    std::vector<std::vector<float>> run (const std::vector<float>& left, const std::vector<float>& right,
                                         const BlockHook& beforeBlock = {})
    {
        const int total = (int) left.size();
        std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) total));
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += block)
        {
            const int n = std::min (block, total - start);
            if (beforeBlock)
                beforeBlock (start);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                buffer.setSample (0, i, left[(size_t) (start + i)]);
                buffer.setSample (1, i, right[(size_t) (start + i)]);
            }
            processor->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    out[(size_t) c][(size_t) (start + i)] = buffer.getSample (c, i);
        }
        return out;
    }

    std::vector<std::vector<float>> run (const std::vector<float>& mono, const BlockHook& beforeBlock = {})
    {
        return run (mono, mono, beforeBlock);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    double fs;
    int block;
    std::unique_ptr<KeltoProcessor> processor;
};

// A play head that reports a fixed tempo.
class TempoPlayHead : public juce::AudioPlayHead
{
public:
    explicit TempoPlayHead (std::optional<double> tempo) : bpm (tempo) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm.has_value())
            info.setBpm (*bpm);
        return info;
    }

    std::optional<double> bpm;
};
