#pragma once

#include "processor/dsp/OnePole.h"

#include <array>
#include <atomic>

// The tuner's view of the input: the signal after the input gain, low-passed
// twice and decimated to about 12 kHz, in a ring of the newest 2048 samples.
//
// Hand-off: the audio thread is the only writer (push, and prepare while audio
// is stopped); detectPitch reads on the message thread without a lock. Each
// slot is stored before writeIndex is advanced with release, and the reader
// loads writeIndex with acquire, so every slot behind the index it sees holds
// at least the sample written there. A read that overlaps a write can still
// mix two chunks, which costs one reading.
struct TunerRing
{
    static constexpr int size = 2048;

    std::array<std::atomic<float>, size> samples {};
    std::atomic<int> writeIndex { 0 };  // next slot to write
    int decimation = 4;                 // keep one sample in this many
    int counter = 0;                    // samples since the last kept one
    std::atomic<double> rate { 12000.0 }; // rate of `samples`: fs / decimation
    double lowPassCoef1 = 0.0, lowPassState1 = 0.0;
    double lowPassCoef2 = 0.0, lowPassState2 = 0.0;

    // Derives decimation and filters from the host rate. The contents, the
    // write index and the filter states are kept so the reader sees no jump.
    void prepare (double sampleRate) noexcept;

    // One host-rate sample (after the input gain). Audio thread.
    void push (float x) noexcept
    {
        const double y1 = onePoleStep (lowPassCoef1, lowPassState1, x);
        const double y2 = onePoleStep (lowPassCoef2, lowPassState2, y1);

        if (++counter < decimation)
            return;
        counter = 0;
        const int w = writeIndex.load (std::memory_order_relaxed);
        samples[(size_t) w].store ((float) y2, std::memory_order_relaxed);
        writeIndex.store ((w + 1) % size, std::memory_order_release);
    }
};

// Fundamental frequency of the newest 1024 ring samples in Hz, or 0 when
// there is none (cumulative-mean-normalised difference function). Message
// thread; allocates nothing.
float detectPitch (const TunerRing& ring) noexcept;
