#pragma once

#include "capture/LoadedCapture.h"

#include <cstdint>
#include <vector>

// One capture playing on the audio thread: the state the capture player keeps
// per capture so that it can crossfade between two. The player sizes the
// buffers in its prepare, moves captures on and off (the runner owns the
// capture while it holds it, but never deletes it) and runs it
// (CapturePlayer::setupRunner, CapturePlayer::processRunner).
struct ModelRunner
{
    // Zeroes the rings and counters and forgets the gain history; leaves the
    // capture, the resampler settings and the gains themselves alone.
    void clear() noexcept;

    olnam::LoadedCapture* capture = nullptr;

    bool resample = false;       // the model runs at its own rate through the resampler
    double ratio = 1.0;          // model rate / host rate
    double hostScale = 1.0;      // resampler band / host rate
    double modelScale = 1.0;     // resampler band / model rate
    double hostHalfWidth = 0.0;  // kernel half-width in host samples
    double modelHalfWidth = 0.0; // kernel half-width in model samples
    int runnerLatency = 0;       // the resampler's delay in host samples
    int padDelay = 0;            // extra delay so this runner shows its capture's latency (all of it without a model)

    std::vector<double> inRing;     // host-rate input after the input gain (resampled path)
    std::vector<double> outRing;    // model output at the model's rate (resampled path)
    std::vector<double> scratchIn;  // one model block in, 512 frames
    std::vector<double> scratchOut; // one model block out
    int inMask = 0, outMask = 0;
    std::int64_t inTotal = 0;    // host samples written to inRing since the last clear
    std::int64_t modelCount = 0; // model samples produced since the last clear
    std::int64_t outCount = 0;   // host samples produced since the last clear (resampled path)

    std::vector<float> padRing; // delay line of the pad delay
    int padMask = 0;
    std::uint64_t padCount = 0;

    float prevInGain = 1.0f;  // input gain at the end of the previous block
    float prevOutGain = 1.0f; // output gain at the end of the previous block
    bool gainsSet = false;    // the previous gains are valid
};

// The input calibration in dB: the interface's level at 0 dBFS less the level
// the capture was recorded at, when calibration is on and the capture names its
// level; else 0. Reads the two published settings atomics; clamped to +-40 dB.
float calibrationOffsetDb (const olnam::CaptureInfo& info) noexcept;
