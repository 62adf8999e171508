#pragma once

#include "processor/amp/AmpStage.h"
#include "processor/dsp/DspCommon.h"
#include "processor/parameters/ParameterSnapshot.h"
#include "processor/stages/Boost.h"

#include <array>

// The boost and the built-in amp at one oversampling quality: what runs on
// the oversampled samples between that quality's oversamplers. The amp paths
// keep two, so that a quality change crossfades from the one at the old
// quality to one started afresh at the new. Audio thread only, after prepare.
class OversampledAmp
{
public:
    // The amp knobs, 0..1, in chain order: gain, bass, mid, treble, presence, depth, master.
    using Knobs = std::array<Smoothed, 7>;

    // Quality 0..2 oversamples the host rate by 2, 4 or 8; the boost's and
    // the amp's states restart at the new rate, their settings stay.
    void setQuality (int quality, double hostRate) noexcept;
    int quality() const noexcept { return currentQuality; }
    int factor() const noexcept { return 1 << (currentQuality + 1); }

    // Starts on the chosen amp (CAPTURE keeps HERON) fully faded in, the
    // boost switch at its target: nothing ramps.
    void startOn (int chosenAmp, float boostOn) noexcept;
    // While nothing has been heard: on this built-in amp (0..3) and with the
    // boost switch at its target at once; the amp is redesigned for the knobs
    // when they jumped.
    void settleOn (int builtInIndex, float boostOn, bool knobsJumped) noexcept;
    // Once per chunk: where the boost switch is heading.
    void setBoostTarget (float boostOn) noexcept { boostAmount.target = boostOn; }

    // The oversampled samples of one sub-block of 16 host samples, in place:
    // the boost, then the built-in amp. `boosted`, when not null, receives
    // the boost's output (the capture path's input). The knobs have taken
    // this sub-block's step already (knobsMoved: they moved).
    void processSubBlock (float* samples, float* boosted, int count, const Knobs& knobs, bool knobsMoved,
                          const ParameterSnapshot&, int chosenAmp, bool builtInActive, float smoothingRate) noexcept;

    // The built-in amp's own state: its knob glide, its switch fade.
    AmpStage& builtIn() noexcept { return builtInAmp; }

private:
    int currentQuality = 0;
    Smoothed boostAmount; // Boost On, by the chain's one-pole spread over the oversampled samples
    BoostState boost;
    AmpStage builtInAmp; // the built-in amp with its switch fade and trim
};
