#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace testsupport
{
// A host's save and restore of a plug-in's state.
inline juce::MemoryBlock savedState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline void restoreState (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace testsupport
