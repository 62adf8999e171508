#pragma once

#include "capture/CaptureInfo.h"
#include "nam/dsp.h"

#include <memory>

namespace olnam
{
// One capture ready to play: its description, the text it was built from, the
// rates it was built for and the model it owns. Always held by a unique
// pointer, or on its way to the audio thread by a raw pointer that transfers
// ownership. Destroying it destroys the model first.
struct LoadedCapture : CaptureInfo
{
    juce::String captureText;    // the whole .nam text (for the saved state and rebuilds at another rate)
    double preparedRate = 48000; // the host rate it was built for
    double runRate = 48000;      // the rate the model runs at: the host's or its own
    bool resample = false;       // the model runs at its own rate and the player resamples
    std::unique_ptr<nam::DSP> model;
};
} // namespace olnam
