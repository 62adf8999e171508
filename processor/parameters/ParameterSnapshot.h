#pragma once

#include "processor/parameters/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Every parameter's raw value (in its own units: an index for a choice, 0/1
// for a switch) as the chain read it at the start of a chunk. Every stage
// takes its controls from the one snapshot of its chunk.
struct ParameterSnapshot
{
#define SUMIRA_PARAMETER_VALUE(identifier, group, description) float identifier = 0.0f;
    SUMIRA_PARAMETERS (SUMIRA_PARAMETER_VALUE)
#undef SUMIRA_PARAMETER_VALUE

    // Every parameter at its default.
    static ParameterSnapshot defaults();

    // The seven amp knobs in chain order: gain, bass, mid, treble, presence, depth, master.
    std::array<float, 7> ampKnobs() const noexcept { return { gain, bass, mid, treble, presence, depth, master }; }
};

// The parameters' raw-value atomics, looked up once when the processor is
// built. The host and the editor write them; the audio thread reads them only
// through here, relaxed: each value stands alone, none orders another.
class ParameterAtomics
{
public:
    explicit ParameterAtomics (juce::AudioProcessorValueTreeState&);

    // Every value at once: the audio thread's one read per chunk.
    ParameterSnapshot read() const noexcept;

    // One value, for the reads outside a chunk (prepare, the block's quality, the cabinet's choice).
    float operator[] (Parameter p) const noexcept { return values[(size_t) p]->load (std::memory_order_relaxed); }

private:
    std::array<std::atomic<float>*, parameterCount> values {};
};
