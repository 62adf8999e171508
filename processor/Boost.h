#pragma once

#include "processor/DspCommon.h"

// The boost pedal in front of the amp, run at the oversampled rate. Only the
// band above about 720 Hz is driven into a soft clipper; the clipped part is
// added to the full signal before the tone low-pass. Audio thread only.
struct BoostState
{
    double rate = 192000.0; // oversampled rate
    double driveGain = 1.0;
    double levelGain = 1.0;
    double splitCoef = 0.0, splitState = 0.0; // 720 Hz low-pass that splits off the low band
    double clipCoef = 0.0, clipState = 0.0;   // 6 kHz low-pass in front of the clipper
    double toneCoef = 0.0, toneState = 0.0;   // low-pass at the tone frequency

    // A new oversampled rate (a quality change): the filter states restart.
    void setRate (double oversampledRate) noexcept;
    void reset() noexcept;

    // At each sub-block start: drive and tone are knobs (0..10), level in dB.
    void updateCoefficients (float drive, float tone, float levelDb) noexcept;

    // One oversampled sample. The amount (the boost switch) moves toward its
    // target by `step`; once it has settled at or below 1e-4 the sample passes
    // bit for bit.
    float process (float x, Smoothed& amount, float step) noexcept;
};
