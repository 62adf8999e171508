#pragma once

#include "processor/dsp/Biquad.h"
#include "processor/dsp/DelayCrossfade.h"
#include "processor/dsp/DspCommon.h"

#include <array>
#include <vector>

class CapturePlayer;

// The chain's side of the CAPTURE amp: it delays the built-in amp by the
// capture player's latency so both amp paths line up, runs the boosted signal
// through the player with the amp knobs' roles (Gain drives the capture, the
// tone knobs form a five-band equaliser, Master sets the level), and crossfades
// the two paths over 30 ms when the amp choice changes.
class CapturePath
{
public:
    // The amp knobs, 0..1, in chain order: gain, bass, mid, treble, presence, depth, master.
    using Knobs = std::array<Smoothed, 7>;

    // No fade after a prepare: the path starts fully in when CAPTURE is chosen,
    // and the built-in path is delayed by playerLatency at once. The alignment
    // ring serves player latencies up to largestPlayerLatency.
    void prepare (double sampleRate, bool captureChosen, bool playerHasCapture, int playerLatency,
                  int largestPlayerLatency);

    // The capture path runs while CAPTURE is chosen or still fading out.
    bool isActive (bool captureChosen) const noexcept { return captureChosen || fade > 0.0f; }
    // The built-in amp rests only once the capture is fully faded in.
    bool builtInIsActive (bool captureChosen) const noexcept { return ! (captureChosen && fade >= 1.0f); }

    // Delays the built-in path by the player's latency; a new latency is
    // reached by a 30 ms crossfade between the old and the new delay.
    void alignBuiltIn (float* mono, int n, int playerLatency) noexcept;

    // capture holds the boosted signal at the host rate; the result is mixed into mono.
    void process (float* mono, float* capture, int n, CapturePlayer&, const Knobs&, bool captureChosen) noexcept;

    // While the path is idle its fade stays at 0.
    void rest() noexcept { fade = 0.0f; }
    // While nothing has been heard: fully in or out at once.
    void settleFade (bool captureChosen) noexcept { fade = captureChosen ? 1.0f : 0.0f; }

private:
    void designEqualiser (const std::array<float, 5>& tone);
    // Per sample of the 30 ms fades: the amp crossfade, the make-up gain and the alignment.
    float fadeStep() const noexcept { return 1.0f / (0.03f * (float) sampleRate); }

    double sampleRate = 48000.0;
    std::array<Biquad, 5> equaliser; // 120 Hz low shelf, 700 Hz peak, 2.5 kHz and 5 kHz high shelves, 90 Hz peak
    std::array<float, 5> equaliserKnobs { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f }; // -1 forces a design
    float fade = 0.0f;   // 0 = built-in amp only, 1 = capture only
    // Follows the player's hasCapture, so a capture arriving after the player
    // was heard comes in smoothly; one arriving before starts at its level.
    float makeUp = 1.0f;
    std::vector<float> alignRing = std::vector<float> (1024, 0.0f); // a power of two, at least 1024, sized in prepare
    int alignIndex = 0;
    DelayCrossfade alignDelay;
};
