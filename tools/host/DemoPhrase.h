#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace sumira::host
{
// The project's own test signal: a short clean (DI) guitar phrase, a few
// single notes and a strummed chord from plucked-string voices, mono, peaking
// at -12 dBFS. The same rate always gives the same samples.
juce::AudioBuffer<float> makeDemoPhrase (double sampleRate = 48000.0);

// Length of the phrase in seconds.
constexpr double demoPhraseSeconds = 6.0;
} // namespace sumira::host
