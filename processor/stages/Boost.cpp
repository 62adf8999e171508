/*
 * A boost run at the oversampled rate. A 720 Hz one-pole split keeps the band above it, and that
 * band is driven through a 6 kHz low-pass into a tanh clipper. The clipped part is added back to
 * the full signal before the tone low-pass and the level gain. updateCoefficients must run before
 * process. process cuts the samples into runs of up to 128 and hands only those with an audible
 * amount to processActive, which blends wet and dry per sample.
 */
#include "processor/stages/Boost.h"

#include "processor/dsp/OnePole.h"
#include "processor/dsp/VectorTanh.h"

#include <algorithm>
#include <cmath>

void BoostState::setRate (double oversampledRate) noexcept
{
    rate = oversampledRate;
    // NaN equals nothing, so the next updateCoefficients redesigns the filters for the new rate.
    designedDrive = std::numeric_limits<float>::quiet_NaN();
    reset();
}

void BoostState::reset() noexcept
{
    splitState = clipState = toneState = 0.0;
}

void BoostState::updateCoefficients (float drive, float tone, float levelDb) noexcept
{
    if (drive == designedDrive && tone == designedTone && levelDb == designedLevelDb)
        return;
    designedDrive = drive;
    designedTone = tone;
    designedLevelDb = levelDb;

    splitCoef = onePoleCoefficient (rate, 720.0);
    clipCoef = onePoleCoefficient (rate, 6000.0);
    // 700 Hz at tone 0, about 7.9 kHz at tone 10.
    toneCoef = onePoleCoefficient (rate, 700.0 * std::pow (10.0, 1.05 * (double) tone / 10.0));

    const double d = (double) drive / 10.0;
    // Drive 0 gives a gain of 1, drive 5 gives 1 + 110 × 0.25 = 28.5, and drive 10 gives 111.
    driveGain = 1.0 + 110.0 * d * d;
    levelGain = (double) dbToGain (levelDb);
}

void BoostState::process (float* samples, int count, Smoothed& amount, float step) noexcept
{
    // Settled, the amount no longer moves: off, nothing is touched; on, every
    // sample takes the same amount.
    const bool settled = amount.current == amount.target;
    // When settled at off, the samples and filter states stay untouched.
    if (settled && amount.current <= 1.0e-4f)
        return;

    for (int done = 0; done < count; done += maxRun)
    {
        float* x = samples + done;
        const int n = std::min (maxRun, count - done);
        if (settled)
        {
            std::fill (amounts.begin(), amounts.begin() + n, amount.current);
            processActive (x, amounts.data(), n);
            continue;
        }

        for (int i = 0; i < n; ++i)
            amounts[(size_t) i] = amount.step (step);

        for (int i = 0; i < n;)
        {
            // Skipped samples pass unchanged and leave the filter states where they were.
            if (amounts[(size_t) i] <= 1.0e-4f)
            {
                ++i;
                continue;
            }
            int end = i + 1;
            while (end < n && amounts[(size_t) end] > 1.0e-4f)
                ++end;
            processActive (x + i, amounts.data() + i, end - i);
            i = end;
        }
    }
}

void BoostState::processActive (float* x, const float* amount, int n) noexcept
{
    // The split and the clipper's low-pass first, then every clip at once,
    // then the tone filter and the mix.
    OnePoleRun split (splitCoef, splitState), clip (clipCoef, clipState), tone (toneCoef, toneState);
    for (int i = 0; i < n; ++i)
    {
        const double in = x[i];
        // Dividing by 0.6 before the tanh and multiplying by 0.6 after it makes the clipper
        // saturate at ±0.6.
        shaped[(size_t) i] = clip.process ((in - split.process (in)) * driveGain) / 0.6;
    }
    tanhInPlace (shaped.data(), n);

    for (int i = 0; i < n; ++i)
    {
        const double in = x[i];
        const double y = tone.process (in + 0.6 * shaped[(size_t) i]);
        // Amount 1 gives the full wet signal times the level, and 0.5 gives half of the way from
        // dry to wet.
        x[i] = (float) (in + (y * levelGain - in) * (double) amount[i]);
    }
    splitState = split.state;
    clipState = clip.state;
    toneState = tone.state;
}
