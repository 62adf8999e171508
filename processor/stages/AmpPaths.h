#pragma once

#include "processor/dsp/DspCommon.h"
#include "processor/stages/CapturePath.h"
#include "processor/stages/ChunkControls.h"
#include "processor/stages/OversampledAmp.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

class CapturePlayer;

// The amp paths on the mono signal in place: the boost and the built-in amp
// at the oversampled rate, and beside them, while CAPTURE is chosen or fading,
// the boosted signal through the capture player. Each quality has its own pair
// of oversamplers (the built-in amp's and the capture path's), made once, so a
// quality change on the audio thread only resets them. The amp knobs'
// smoothers live here, shared by both amp paths.
//
// A quality change crossfades: for a few milliseconds the old quality's
// oversamplers, boost and amp keep running beside the new quality's, started
// afresh, and both the built-in amp's output and the capture path's input
// fade from the old to the new, so neither the restart nor the move of the
// oversamplers' delay is heard as a step.
class AmpPaths
{
public:
    explicit AmpPaths (CapturePlayer& player);

    // The most the oversamplers' latency reaches, in whole host samples, with a margin.
    static constexpr int largestLatency = 16;
    // How long a quality change crossfades.
    static constexpr float qualityFadeSeconds = 0.01f;

    // Sizes the oversamplers and the buffers; the quality is set next.
    void prepare (double sampleRate, int maxBlock);
    // Audio stopped: quality 0..2 (oversampling by 2, 4 or 8) from now on, no crossfade.
    void setQuality (int quality) noexcept;
    // Audio thread, between chunks: moves to quality 0..2 by a crossfade, or
    // at once while nothing but silence has left the paths since the reset.
    // A change asked for during a crossfade waits for its end. True when the
    // paths took the new quality, whose latency is the paths' from then on.
    bool changeQuality (int quality) noexcept;
    // The quality the paths run at, or are fading to.
    int getQuality() const noexcept { return lanes[(size_t) current].quality(); }
    // The oversamplers' latency at that quality, in whole host samples.
    int getLatency() const noexcept;

    // After prepare and setQuality, audio stopped: the built-in amp on the
    // chosen one (CAPTURE starts on HERON), the capture path fully in or out
    // and aligned to the player's latency, every smoother at its target.
    void reset (const ChunkControls&);
    void process (juce::dsp::AudioBlock<float> mono, const ChunkControls&) noexcept;

private:
    using Bank = std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3>;

    // Until something other than silence has left the paths, nothing of them
    // has been heard: they take the amp choice, the knobs and the boost switch
    // as the controls give them, with no fade.
    void followControlsAtOnce (const ChunkControls&) noexcept;
    bool qualityFading() const noexcept { return qualityFade < 1.0f; }
    // The outgoing quality's host-rate results mixed into the incoming's, in place.
    void crossfadeQualities (float* builtIn, float* capture, int n) noexcept;

    CapturePlayer& capturePlayer;
    double sampleRate = 48000.0;

    Bank ampBank, captureBank;
    // The boost and built-in amp at the quality running (`current`) and, during
    // a quality crossfade, at the quality fading out (the other one).
    std::array<OversampledAmp, 2> lanes;
    int current = 0;
    float qualityFade = 1.0f; // the incoming quality's weight; 1 = no crossfade
    float qualityFadeStep = 1.0f;

    OversampledAmp::Knobs knobs;
    CapturePath capturePath; // alignment of the built-in amp, the capture's equaliser and crossfade
    juce::AudioBuffer<float> captureBuffer;
    // The outgoing quality's built-in amp output (channel 0) and capture-path input (channel 1).
    juce::AudioBuffer<float> outgoingBuffer;
    bool played = false; // something other than silence has left the paths since the reset
};
