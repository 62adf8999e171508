/*
 * Four independent helpers over juce::AudioBuffer<float>: one reads any format that
 * registerBasicFormats knows into memory along with its rate, one writes a WAV with 24-bit integer
 * or 32-bit float samples, one changes the rate by windowed-sinc interpolation, and one measures
 * the peak in dBFS. The read and write helpers report failure by returning false and filling
 * `error` rather than throwing, and the helpers share no state.
 */
#include "WavFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace sumira::host
{
bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error)
{
    // A device or a pipe "exists as a file" too: read regular files only.
    std::error_code ec;
    // The error_code overload of is_regular_file does not throw, and a missing path also yields
    // false, so it gets the same message.
    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), ec))
    {
        error = "not a readable file: " + file.getFullPathName();
        return false;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // createReaderFor returns null when no registered format recognises the file; the unique_ptr
    // owns the reader from here on.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "not an audio file JUCE can read: " + file.getFullPathName();
        return false;
    }

    // The limit is 1 << 28 = 268,435,456 samples, about 93 minutes at 48 kHz, which keeps the int
    // casts below in range. The negated rate test also rejects a NaN rate, because both
    // comparisons are false for it.
    constexpr juce::int64 maxSamples = 1 << 28;
    if (reader->numChannels < 1 || reader->lengthInSamples < 1 || reader->lengthInSamples > maxSamples
        || ! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 1.0e6))
    {
        error = "unusable audio (channels, length or rate) in " + file.getFullPathName();
        return false;
    }

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true))
    {
        error = "could not read the samples of " + file.getFullPathName();
        return false;
    }
    sampleRate = reader->sampleRate;
    return true;
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                   SampleFormat format, juce::String& error)
{
    if (file.isDirectory())
    {
        error = "is a folder: " + file.getFullPathName();
        return false;
    }
    // FileOutputStream appends to an existing file, so the old one is removed first to leave only
    // the new WAV.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    const int bits = format == SampleFormat::float32 ? 32 : 24;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write a WAV file with these settings: " + file.getFullPathName();
        return false;
    }
    // From here the writer deletes the stream. Before this point, a failed createWriterFor still
    // leaves it to the unique_ptr.
    stream.release(); // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
    {
        error = "writing failed: " + file.getFullPathName();
        return false;
    }
    // Destroying the writer finishes the WAV header and closes the file before success is
    // reported.
    writer.reset();
    return true;
}

juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& audio, double fromRate, double toRate)
{
    if (std::abs (fromRate - toRate) < 1.0e-9)
        return audio;

    const double ratio = fromRate / toRate; // input samples per output sample
    // For example, 44100 Hz to 48000 Hz gives a ratio of 0.91875, so 48000 input samples become
    // floor(52244.9) = 52244 output samples.
    const int length = (int) std::floor (audio.getNumSamples() / ratio);
    juce::AudioBuffer<float> out (audio.getNumChannels(), std::max (0, length));

    // The interpolator reads ahead; pad the input with silence so it never
    // runs past the end.
    const int pad = 256;
    juce::AudioBuffer<float> padded (audio.getNumChannels(), audio.getNumSamples() + pad);
    padded.clear();
    for (int c = 0; c < audio.getNumChannels(); ++c)
        padded.copyFrom (c, 0, audio, c, 0, audio.getNumSamples());

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        // A new interpolator for each channel starts with empty history, so one channel's samples
        // never leak into the next.
        juce::WindowedSincInterpolator interpolator;
        interpolator.process (ratio, padded.getReadPointer (c), out.getWritePointer (c), out.getNumSamples(),
                              padded.getNumSamples(), 0);
    }
    return out;
}

double peakDecibels (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float x = std::abs (audio.getSample (c, i));
            // std::max(peak, NaN) would keep peak and hide the NaN, so a NaN sample is returned at
            // once instead.
            if (std::isnan (x))
                return std::numeric_limits<double>::quiet_NaN();
            peak = std::max (peak, x);
        }
    // A peak of 0.5 gives 20 * log10(0.5) ≈ -6.02 dBFS. An all-zero or empty buffer gives
    // -infinity.
    return peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -std::numeric_limits<double>::infinity();
}
} // namespace sumira::host
