#pragma once

#include "processor/dsp/DspCommon.h"

#include <array>
#include <limits>

// The boost pedal in front of the amp, run at the oversampled rate. Only the
// band above about 720 Hz is driven into a soft clipper; the clipped part is
// added to the full signal before the tone low-pass. Audio thread only.
struct BoostState
{
    // The longest run taken in one pass; longer runs are cut into pieces.
    static constexpr int maxRun = 128;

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
    // The controls are read once per chunk, so the filters are redesigned only
    // when they (or the rate) changed.
    void updateCoefficients (float drive, float tone, float levelDb) noexcept;

    // Oversampled samples in place. The amount (the boost switch) moves toward
    // its target by `step` per sample; a sample whose amount is at or below
    // 1e-4 passes bit for bit and leaves the filters where they are.
    void process (float* samples, int count, Smoothed& amount, float step) noexcept;

private:
    // A run of samples that all have an amount above 1e-4.
    void processActive (float* samples, const float* amounts, int count) noexcept;

    // The controls the coefficients were last computed from; NaN: none yet.
    float designedDrive = std::numeric_limits<float>::quiet_NaN(), designedTone = designedDrive,
          designedLevelDb = designedDrive;

    // Scratch of one run: each sample's amount, and the clipper's argument, then its tanh.
    std::array<float, maxRun> amounts {};
    std::array<double, maxRun> shaped {};
};
