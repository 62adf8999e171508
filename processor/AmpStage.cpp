/*
 * Runs the built-in amp model at the oversampled rate. It moves its seven knob smoothers once per
 * sub-block and reconfigures the model only when a knob moved or the voicing was marked dirty. A
 * new amp choice fades the output down by fadeStep per sample, switches at zero with cleared
 * state, then fades back up.
 */
#include "processor/AmpStage.h"

#include <algorithm>
#include <cmath>

namespace
{
double trimFor (int index) noexcept
{
    // The index is clamped to 0..3 so it always falls inside the four-entry trim table.
    return (double) dbToGain (ampTrimDb[(size_t) std::clamp (index, 0, 3)]);
}
} // namespace

void AmpStage::setRate (double hostRate, int factor) noexcept
{
    model.setRate (hostRate * factor);
    // One step per sub-block toward each knob target. At 48 kHz this is 1 - exp(-16 / 1440), about
    // 0.011.
    knobRate = 1.0f - std::exp (-16.0f / (0.03f * (float) hostRate));
    // An 8 ms fade counted in oversampled samples. At 48 kHz times 4, the fade lasts 1536 samples
    // with a step of about 0.00065.
    fadeStep = 1.0f / (0.008f * (float) hostRate * (float) factor);
    voicingDirty = true;
}

void AmpStage::prepare (int builtInIndex) noexcept
{
    ampIndex = std::clamp (builtInIndex, 0, 3);
    ampFade = 1.0f;
    trimGain = trimFor (ampIndex);
    voicingDirty = true;
}

void AmpStage::beginSubBlock (std::array<Smoothed, 7>& knobs) noexcept
{
    bool moved = false;
    for (auto& knob : knobs)
    {
        // Snaps a knob that is within 1e-5 of its target so it stops counting as moving.
        if (std::abs (knob.target - knob.current) < 1.0e-5f)
            knob.current = knob.target;
        else
        {
            knob.step (knobRate);
            moved = true;
        }
    }

    if (! moved && ! voicingDirty)
        return;

    knobValues = { knobs[0].current, knobs[1].current, knobs[2].current, knobs[3].current,
                   knobs[4].current, knobs[5].current, knobs[6].current };
    model.configure (ampIndex, knobValues);
    voicingDirty = false;
}

float AmpStage::process (float x, int chosenAmp, bool builtInActive) noexcept
{
    const double y = builtInActive ? model.process ((double) x) : 0.0;

    // A choice of 4 or above keeps the current amp.
    const int target = chosenAmp < 4 ? std::clamp (chosenAmp, 0, 3) : ampIndex;
    if (target != ampIndex)
    {
        // Fade out, then switch with cleared states; a newer choice made during
        // the fade-out is the one switched to.
        ampFade -= fadeStep;
        if (ampFade <= 0.0f)
        {
            ampIndex = target;
            ampFade = 0.0f;
            trimGain = trimFor (ampIndex);
            model.reset();
            model.configure (ampIndex, knobValues);
        }
    }
    else if (ampFade < 1.0f)
    {
        ampFade = std::min (ampFade + fadeStep, 1.0f);
    }

    return (float) (y * ampFade * trimGain);
}
