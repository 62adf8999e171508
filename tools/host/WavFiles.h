#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace sumira::host
{
// Reads a WAV (or another format JUCE knows) into memory. Only regular files
// are read; false with a reason otherwise.
bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error);

// Writes a WAV file, replacing any file of that name: 24-bit integer samples,
// or 32-bit float ones (which keep peaks above full scale).
enum class SampleFormat
{
    int24,
    float32
};
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                   SampleFormat format, juce::String& error);

// Resamples with a windowed-sinc interpolator (no extra anti-alias filter).
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& audio, double fromRate, double toRate);

// Largest absolute sample, in dBFS (-inf for silence).
double peakDecibels (const juce::AudioBuffer<float>& audio);
} // namespace sumira::host
