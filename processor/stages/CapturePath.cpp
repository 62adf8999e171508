/*
 * Delays the built-in amp's host-rate output by the capture player's latency through a
 * power-of-two ring. It then runs the capture input through the player, a make-up gain, a
 * five-band equaliser and the master level, and crossfades that against the built-in path. prepare
 * sets the ring size, delay, fade and make-up gain at once, with no ramp. alignBuiltIn runs on
 * each chunk before process, so the two paths line up.
 */
#include "processor/stages/CapturePath.h"

#include "capture/CapturePlayer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
const float captureMakeUpGain = dbToGain (10.5f);
} // namespace

void CapturePath::prepare (double newSampleRate, bool captureChosen, bool playerHasCapture, int playerLatency,
                           int largestPlayerLatency)
{
    sampleRate = newSampleRate;
    // The ring holds at least the largest latency plus one. For example, a largest latency of 300
    // gives 1024, and 2000 gives 2048.
    alignRing.assign ((size_t) juce::nextPowerOfTwo (std::max (1024, largestPlayerLatency + 1)), 0.0f);
    alignIndex = 0;
    alignDelay.reset (std::clamp (playerLatency, 0, (int) alignRing.size() - 1), fadeStep());
    fade = captureChosen ? 1.0f : 0.0f;
    makeUp = playerHasCapture ? captureMakeUpGain : 1.0f;
    for (auto& section : equaliser)
        section.clear();
    // -1 lies outside the knobs' 0..1 range, so the first process always designs the equaliser.
    equaliserKnobs.fill (-1.0f);
}

void CapturePath::alignBuiltIn (float* mono, int n, int playerLatency) noexcept
{
    // The ring (a power of two) serves latencies up to its length less one,
    // at least the most the player reaches at this rate. It is written at
    // every latency, 0 included, so a fade to a longer delay reads the
    // built-in path's own past.
    const int mask = (int) alignRing.size() - 1;
    alignDelay.retarget (std::clamp (playerLatency, 0, mask));
    // The mask wraps negative indices: at index 2 with delay 5 and mask 1023, the read comes from
    // slot 1021.
    const auto at = [this, mask] (int delay) { return alignRing[(size_t) ((alignIndex - delay) & mask)]; };

    if (! alignDelay.isFading())
    {
        const int w = alignDelay.delay();
        for (int i = 0; i < n; ++i)
        {
            // Each sample is written before it is read, so a delay of 0 returns the sample itself.
            alignRing[(size_t) alignIndex] = mono[i];
            mono[i] = at (w);
            alignIndex = (alignIndex + 1) & mask;
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        alignRing[(size_t) alignIndex] = mono[i];
        const float g = alignDelay.nextWeight();
        // During a delay change, each output mixes the old and new delays by a weight that rises
        // per sample.
        mono[i] = (1.0f - g) * at (alignDelay.previousDelay()) + g * at (alignDelay.delay());
        alignIndex = (alignIndex + 1) & mask;
    }
}

void CapturePath::designEqualiser (const std::array<float, 5>& tone)
{
    const double fs = sampleRate;
    // A tone knob at 0.5 gives 0 dB. Its range is ±10 dB, the 5 kHz shelf's is ±8 dB, and the 2.5
    // kHz shelf and 90 Hz peak are centred at 0.55 and 0.4.
    designLowShelf (equaliser[0], fs, 120.0, 0.7, (tone[0] - 0.5) * 20.0);
    designPeak (equaliser[1], fs, 700.0, 0.7, (tone[1] - 0.5) * 20.0);
    designHighShelf (equaliser[2], fs, 2500.0, 0.7, (tone[2] - 0.55) * 20.0);
    designHighShelf (equaliser[3], fs, 5000.0, 0.7, (tone[3] - 0.5) * 16.0);
    designPeak (equaliser[4], fs, 90.0, 0.9, (tone[4] - 0.4) * 20.0);
}

void CapturePath::process (float* mono, float* capture, int n, CapturePlayer& player, const Knobs& knobs,
                           bool captureChosen) noexcept
{
    // Gain drives the capture from -24 dB to +24 dB; the player aims at -18 dB loudness.
    const bool nothingHeardYet = ! player.hasPlayed();
    // The Gain knob maps 0 to -24 dB and 1 to +24 dB.
    player.process (capture, n, (knobs[0].current - 0.5f) * 48.0f, -18.0f);

    const std::array<float, 5> tone { knobs[1].current, knobs[2].current, knobs[3].current, knobs[4].current,
                                      knobs[5].current };
    bool moved = false;
    for (size_t k = 0; k < tone.size(); ++k)
        moved = moved || std::abs (tone[k] - equaliserKnobs[k]) >= 1.0e-4f;
    // The equaliser is redesigned only when a tone knob moved by at least 1e-4.
    if (moved)
    {
        equaliserKnobs = tone;
        designEqualiser (tone);
    }

    const float step = fadeStep();
    const float makeUpTarget = player.hasCapture.load() ? captureMakeUpGain : 1.0f;
    // Until the player has been heard, the make-up gain jumps to its target instead of gliding.
    if (nothingHeardYet)
        makeUp = makeUpTarget;
    const float master = dbToGain ((knobs[6].current - 0.5f) * 24.0f);

    for (int i = 0; i < n; ++i)
    {
        makeUp += (makeUpTarget - makeUp) * step;
        double y = (double) (makeUp * capture[i]);
        for (auto& section : equaliser)
            y = section.process (y);

        // At 48 kHz the step is 1/1440, so a full crossfade takes 1440 samples.
        fade = captureChosen ? std::min (1.0f, fade + step) : std::max (0.0f, fade - step);
        mono[i] = (1.0f - fade) * mono[i] + (float) y * master * fade;
    }
}
