/*
 * Runs the boost and then the built-in amp on each oversampled sub-block, optionally copying the
 * boost's output out between the two. setQuality stores the quality first, because factor()
 * derives from it, and then restarts both processors at the new rate. startOn and settleOn set the
 * boost switch without a ramp and, when needed, prepare the built-in amp.
 */
#include "processor/stages/OversampledAmp.h"

#include <algorithm>

void OversampledAmp::setQuality (int quality, double hostRate) noexcept
{
    currentQuality = quality;
    builtInAmp.setRate (hostRate, factor());
    // Example: quality 1 gives factor 4, so a 48 kHz host runs the boost at 192 kHz.
    boost.setRate ((double) factor() * hostRate);
}

void OversampledAmp::startOn (int chosenAmp, float boostOn) noexcept
{
    builtInAmp.prepare (chosenAmp);
    boostAmount.snapTo (boostOn);
}

void OversampledAmp::settleOn (int builtInIndex, float boostOn, bool knobsJumped) noexcept
{
    boostAmount.snapTo (boostOn);
    // The amp is prepared again when the knobs jumped, the amp changed, or its switch fade had not
    // finished. It is left alone when none of these holds.
    if (knobsJumped || builtInIndex != builtInAmp.index() || builtInAmp.fade() < 1.0f)
        builtInAmp.prepare (builtInIndex);
}

void OversampledAmp::processSubBlock (float* samples, float* boosted, int count, const Knobs& knobs, bool knobsMoved,
                                      const ParameterSnapshot& p, int chosenAmp, bool builtInActive,
                                      float smoothingRate) noexcept
{
    builtInAmp.followKnobs (knobs, knobsMoved);
    boost.updateCoefficients (p.boostDrive, p.boostTone, p.boostLevel);
    // The boost switch moves by the chain's one-pole, spread over the oversampled samples.
    boost.process (samples, count, boostAmount, smoothingRate / (float) factor());
    // Copied after the boost and before the amp, so `boosted` holds the amp's input.
    if (boosted != nullptr)
        std::copy (samples, samples + count, boosted);
    builtInAmp.process (samples, count, chosenAmp, builtInActive);
}
