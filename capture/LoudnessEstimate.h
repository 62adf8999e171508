#pragma once

#include "nam/dsp.h"

#include <vector>

// How loud a capture plays: a fixed, seeded phrase of plucked strings run
// through the model, measured as RMS in dB. Off the audio thread only.
namespace olnam
{
// 1.6 s of plucked strings at `rate`, low-passed at 4 kHz, DC-blocked and
// scaled to peak at 0.5; the same samples every time at the same rate.
std::vector<double> buildTestPhrase (double rate);

// The RMS level in dB (at least -120) of the model's answer to the test
// phrase, skipping its first 20 ms. The model must be prepared for blocks of
// 512 frames at `rate`. Checks the thread's stop request before every block;
// a stopped estimate returns NaN.
double estimateLoudness (nam::DSP& model, double rate);
} // namespace olnam
