#pragma once

#include "processor/parameters/ParameterSnapshot.h"

// What every stage reads for one chunk: the parameters, read once at the
// chunk's start, and the frame's own values for it. Each stage is a class
// that owns its state and its smoothers, with the same three calls:
//   prepare (rate, maxBlock)  audio stopped: sizes and rates, state cleared;
//   reset (controls)          audio stopped: state cleared, every smoother at
//                             the target these controls give, so nothing ramps;
//   process (block, controls) audio thread: one chunk of at most maxBlock samples.
struct ChunkControls
{
    ParameterSnapshot parameters;
    // The per-sample coefficient of the chain's 15 ms smoothers at the host rate.
    float smoothingRate = 0.0f;
    // The host's tempo (BPM) for the synced delay.
    double hostTempo = 120.0;
    // The tuner is showing: the output fades to silence.
    bool tunerOpen = false;
    // The chain's latency in host samples: how far the dry signal is delayed.
    int latency = 0;
};
