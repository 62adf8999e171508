#pragma once

#include "processor/amp/AmpStage.h"
#include "processor/dsp/DspCommon.h"
#include "processor/stages/Boost.h"
#include "processor/stages/CapturePath.h"
#include "processor/stages/ChunkControls.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

class CapturePlayer;

// The amp paths on the mono signal in place: the boost and the built-in amp
// at the oversampled rate, and beside them, while CAPTURE is chosen or fading,
// the boosted signal through the capture player. Each quality has its own pair
// of oversamplers (the built-in amp's and the capture path's), made once, so a
// quality change on the audio thread only resets them. The amp knobs' and the
// boost switch's smoothers live here, shared by both amp paths.
class AmpPaths
{
public:
    explicit AmpPaths (CapturePlayer& player);

    // The most the oversamplers' latency reaches, in whole host samples, with a margin.
    static constexpr int largestLatency = 16;

    // Sizes the oversamplers and the capture buffer; the quality is set next.
    void prepare (double sampleRate, int maxBlock);
    // Quality 0..2 oversamples by 2, 4 or 8. Audio thread allowed: the
    // oversamplers of that quality restart, the boost and the amp at the new rate.
    void setQuality (int quality) noexcept;
    int getQuality() const noexcept { return currentQuality; }
    // The oversamplers' latency at the current quality, in whole host samples.
    int getLatency() const noexcept;

    // After prepare and setQuality, audio stopped: the built-in amp on the
    // chosen one (CAPTURE starts on HERON), the capture path fully in or out
    // and aligned to the player's latency, every smoother at its target.
    void reset (const ChunkControls&);
    void process (juce::dsp::AudioBlock<float> mono, const ChunkControls&) noexcept;

private:
    void runCapturePath (float* mono, int n, bool captureChosen) noexcept;

    CapturePlayer& capturePlayer;
    double sampleRate = 48000.0;

    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3> ampBank, captureBank;
    int currentQuality = 0;

    // The amp knobs, 0..1, shared by the built-in amp and the capture path:
    // gain, bass, mid, treble, presence, depth, master.
    CapturePath::Knobs knobs;
    Smoothed boostAmount; // Boost On, by the chain's one-pole at the oversampled rate

    BoostState boost;
    AmpStage builtInAmp;    // the built-in amp with its knob smoothing, switch fade and trim
    CapturePath capturePath; // alignment of the built-in amp, the capture's equaliser and crossfade
    juce::AudioBuffer<float> captureBuffer;
};
