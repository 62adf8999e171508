#pragma once

#include "processor/dsp/DspCommon.h"
#include "processor/dsp/OnePole.h"
#include "processor/stages/ChunkControls.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// Note lengths of the delay divisions in quarter-note beats, in the order of
// the division choice: 1/2, 1/4 D, 1/4, 1/4 T, 1/8 D, 1/8, 1/8 T, 1/16.
inline constexpr std::array<double, 8> delayDivisionBeats { 2.0, 1.5, 1.0, 2.0 / 3.0, 0.75, 0.5, 1.0 / 3.0, 0.25 };

// Delay time in ms: the free time, or with sync on the division's note length
// at the host tempo (at least 20 BPM).
float delayTimeMs (float freeTimeMs, bool sync, float division, double hostBpm) noexcept;

// What the delay reads from the parameters once per chunk.
struct DelayControls
{
    float timeMs = 380.0f;
    float tone = 5.0f;             // knob 0..10
    float feedbackPercent = 30.0f; // 0..100
    bool pingPong = false;
};

// Stereo delay of up to 2.6 s with a gliding fractional read, band-passed and
// saturated feedback, and an optional ping-pong pattern. Audio thread only;
// the lines are allocated in prepare and never resized while playing.
class StereoDelay
{
public:
    // Sizes both lines for 2.6 s at the host rate and clears everything.
    void prepare (double sampleRate, int maxBlock);

    // Silence in the lines and filters, the wet level at its target.
    void reset (const ChunkControls&) noexcept;

    // One chunk on the output channels (one for a mono output), in place.
    // Runs while the wet level is audible or heading up; when it has faded
    // out it clears once, so a re-enabled delay starts from silence.
    void process (juce::dsp::AudioBlock<float> output, const ChunkControls&) noexcept;

    double getCurrentDelay() const noexcept { return currentDelay; }
    float getTargetDelay() const noexcept { return targetDelay; }
    bool isActive() const noexcept { return active; }

private:
    // The wet level moves 30 % of the way to its target once per chunk.
    static constexpr float wetGlidePerChunk = 0.3f;

    // Silences the lines and filters; the next chunk starts at its target time.
    void clear() noexcept;
    // Per chunk: target time, feedback, filters, pattern and wet gain.
    void configure (const DelayControls&, float mix) noexcept;
    // One stereo sample in place.
    void processSample (float& left, float& right) noexcept;

    double rate = 48000.0;
    std::array<std::vector<float>, 2> lines;
    int length = 1;
    int writeIndex = 0;
    float targetDelay = 1.0f;
    // Glides in double precision: in single precision the step toward a delay
    // of thousands of samples rounds to nothing while still samples away, so a
    // synced delay would never land on the beat.
    double currentDelay = -1.0; // -1: not set, the next chunk takes the target
    double glide = 0.001;
    float feedback = 0.0f;
    float mix = 0.0f;
    bool pingPong = false;
    OnePole toneLeft, toneRight, lowLeft, lowRight;
    bool active = false;
    Smoothed wet; // Delay On times Delay Mix
};
