#include "processor/amp/AmpStage.h"

#include <algorithm>
#include <cmath>

namespace
{
double trimFor (int index) noexcept
{
    return (double) dbToGain (ampTrimDb[(size_t) std::clamp (index, 0, 3)]);
}
} // namespace

void AmpStage::setRate (double hostRate, int factor) noexcept
{
    model.setRate (hostRate * factor);
    knobRate = onePoleSmoothing (0.03f * (float) hostRate / (float) knobStepSamples);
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

bool AmpStage::glideKnobs (std::array<Smoothed, 7>& knobs) const noexcept
{
    bool moved = false;
    for (auto& knob : knobs)
        moved = knob.glide (knobRate) || moved;
    return moved;
}

void AmpStage::followKnobs (const std::array<Smoothed, 7>& knobs, bool moved) noexcept
{
    if (! moved && ! voicingDirty)
        return;

    knobValues = { knobs[0].current, knobs[1].current, knobs[2].current, knobs[3].current,
                   knobs[4].current, knobs[5].current, knobs[6].current };
    model.configure (ampIndex, knobValues);
    voicingDirty = false;
}

void AmpStage::process (float* samples, int count, int chosenAmp, bool builtInActive) noexcept
{
    const int target = chosenAmp < 4 ? std::clamp (chosenAmp, 0, 3) : ampIndex;

    for (int done = 0; done < count;)
    {
        float* out = samples + done;
        const int limit = std::min (count - done, AmpModel::maxRun);

        // Settled on the chosen amp: one gain for the whole run. Otherwise the
        // fade moves sample by sample, and a run ends with the sample at which
        // a switch completes, so the samples after it meet the new amp.
        const bool steady = target == ampIndex && ampFade >= 1.0f;
        const double trim = trimGain;
        int n = limit;
        bool switched = false;
        if (! steady)
        {
            for (n = 0; n < limit && ! switched; ++n)
            {
                switched = stepFade (target);
                fades[(size_t) n] = ampFade;
            }
        }

        if (builtInActive)
        {
            std::copy (out, out + n, run.begin());
            model.process (run.data(), n);
        }
        else
        {
            std::fill (run.begin(), run.begin() + n, 0.0);
        }

        // The switching sample has a fade of 0, so the trim it is scaled by
        // does not matter: the old amp's serves the whole run.
        if (steady)
            for (int i = 0; i < n; ++i)
                out[i] = (float) (run[(size_t) i] * trim);
        else
            for (int i = 0; i < n; ++i)
                out[i] = (float) (run[(size_t) i] * fades[(size_t) i] * trim);

        if (switched)
        {
            model.reset();
            model.configure (ampIndex, knobValues);
        }
        done += n;
    }
}

bool AmpStage::stepFade (int target) noexcept
{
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
            return true;
        }
    }
    else if (ampFade < 1.0f)
    {
        ampFade = std::min (ampFade + fadeStep, 1.0f);
    }
    return false;
}
