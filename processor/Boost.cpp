/*
 * Applies the boost pedal per oversampled sample. updateCoefficients derives the filter
 * coefficients and gains from the knobs, and process blends the boosted signal with the input by
 * the smoothed switch amount.
 */
#include "processor/Boost.h"

#include "processor/OnePole.h"

#include <cmath>

void BoostState::setRate (double oversampledRate) noexcept
{
    rate = oversampledRate;
    reset();
}

void BoostState::reset() noexcept
{
    splitState = clipState = toneState = 0.0;
}

void BoostState::updateCoefficients (float drive, float tone, float levelDb) noexcept
{
    splitCoef = onePoleCoefficient (rate, 720.0);
    clipCoef = onePoleCoefficient (rate, 6000.0);
    // 700 Hz at tone 0, about 7.9 kHz at tone 10.
    toneCoef = onePoleCoefficient (rate, 700.0 * std::pow (10.0, 1.05 * (double) tone / 10.0));

    const double d = (double) drive / 10.0;
    // Drive grows with its square: drive 5 gives 1 + 110 x 0.25 = 28.5, and drive 10 gives 111.
    driveGain = 1.0 + 110.0 * d * d;
    levelGain = (double) dbToGain (levelDb);
}

float BoostState::process (float x, Smoothed& amount, float step) noexcept
{
    amount.step (step);
    // Below the threshold the filters are skipped, so their states stay as they were.
    if (amount.current <= 1.0e-4f)
        return x;

    const double in = x;
    const double low = onePoleStep (splitCoef, splitState, in);
    const double c = onePoleStep (clipCoef, clipState, (in - low) * driveGain);
    const double s = 0.6 * std::tanh (c / 0.6);
    const double y = onePoleStep (toneCoef, toneState, in + s);
    // Crossfades from the input to the levelled boost output by the switch amount.
    return (float) (in + (y * levelGain - in) * (double) amount.current);
}
