#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace sumira::host
{
// A transport that is always playing at a fixed tempo in 4/4. The renderer
// advances it by each block it hands to the plug-in; the plug-in reads it from
// its audio callback, so the position and tempo are atomics.
class TempoPlayHead final : public juce::AudioPlayHead
{
public:
    TempoPlayHead (double bpmToUse = 120.0, double rate = 48000.0) : bpm (bpmToUse), sampleRate (rate) {}

    void setTempo (double newBpm) noexcept { bpm = newBpm; }
    double getTempo() const noexcept { return bpm; }
    void setSampleRate (double newRate) noexcept { sampleRate = newRate; }
    void rewind() noexcept { samplePosition = 0; }
    void advance (int numSamples) noexcept { samplePosition += numSamples; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        const double tempo = bpm.load();
        const double rate = sampleRate.load();
        const auto samples = samplePosition.load();
        const double seconds = rate > 0.0 ? (double) samples / rate : 0.0;
        const double quarterNotes = seconds * tempo / 60.0;

        PositionInfo info;
        info.setBpm (tempo);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (samples);
        info.setTimeInSeconds (seconds);
        info.setPpqPosition (quarterNotes);
        info.setPpqPositionOfLastBarStart (std::floor (quarterNotes / 4.0) * 4.0);
        info.setBarCount ((int64_t) (quarterNotes / 4.0));
        info.setIsPlaying (true);
        return info;
    }

private:
    std::atomic<double> bpm;
    std::atomic<double> sampleRate;
    std::atomic<juce::int64> samplePosition { 0 };
};
} // namespace sumira::host
