/*
 * Keeps a delayed copy of the host input in two power-of-two rings, one per output channel, and
 * writes each chunk's delayed samples into dryBuffer, which output() then exposes. prepare sizes
 * the rings and dryBuffer and must run before reset or process. reset silences the rings and sets
 * the read delay with no fade. process writes the chunk into the rings and reads it back at
 * readDelay's delay. While readDelay is fading, each sample blends the reads at the old and new
 * delays. Both channels share writeIndex, which advances once per sample.
 */
#include "processor/stages/DryPath.h"

#include "processor/dsp/DspCommon.h"

#include <algorithm>

namespace
{
// The rings hold at least this many samples.
constexpr int minRingSize = 8192;
} // namespace

void DryPath::prepare (double newSampleRate, int maxBlock, int largestLatency)
{
    sampleRate = newSampleRate;
    // Example: a largest latency of 10000 gives max(8192, 10001) = 10001, rounded up to 16384. The
    // power of two lets every index wrap with `& mask` instead of a modulo.
    ringSize = (int) juce::nextPowerOfTwo (std::max (minRingSize, largestLatency + 1));
    for (auto& ring : rings)
        ring.assign ((size_t) ringSize, 0.0f);
    writeIndex = 0;
    dryBuffer.setSize (2, maxBlock);
}

void DryPath::reset (const ChunkControls& controls) noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
    // The clamp keeps a read from reaching past the oldest slot. 1/(0.03 × rate) is one over 30 ms
    // in samples (1440 at 48 kHz), matching the header's 30 ms crossfade.
    readDelay.reset (std::clamp (controls.latency, 0, ringSize - 1), 1.0f / (0.03f * (float) sampleRate));
}

juce::dsp::AudioBlock<const float> DryPath::output (size_t channels, size_t numSamples) const noexcept
{
    // A view into dryBuffer, so the next process or prepare overwrites what it shows. numSamples
    // must not exceed what the last process wrote.
    return juce::dsp::AudioBlock<const float> (dryBuffer).getSubsetChannelBlock (0, channels).getSubBlock (0, numSamples);
}

void DryPath::process (juce::dsp::AudioBlock<const float> inputBlock, const ChunkControls& controls) noexcept
{
    const int n = (int) inputBlock.getNumSamples();
    // Clamped as in reset. Called once per chunk, so a latency change starts its fade at a chunk
    // boundary.
    readDelay.retarget (juce::jlimit (0, ringSize - 1, controls.latency));
    const int inputChannels = (int) inputBlock.getNumChannels();
    const int mask = ringSize - 1;
    // A channel past the input's last one reads that last channel, so a mono input feeds both
    // rings. No channels gives null, and the rings then take silence.
    const auto input = [&] (int c, int offset) {
        return inputChannels == 0 ? nullptr
                                  : inputBlock.getChannelPointer ((size_t) std::min (c, inputChannels - 1)) + offset;
    };

    if (readDelay.isFading())
    {
        // Both channels read the old and the new delay with the same weights.
        const float* in[2] = { input (0, 0), input (1, 0) };
        float* dry[2] = { dryBuffer.getWritePointer (0), dryBuffer.getWritePointer (1) };
        for (int i = 0; i < n; ++i)
        {
            const float g = readDelay.nextWeight();
            // Example: writeIndex 5, delay 100, ring 8192: (5 − 100) & 8191 = 8097, the slot
            // written 100 samples earlier. The current slot is written before it is read, so a
            // delay of 0 returns the current sample.
            const int oldSlot = (writeIndex - readDelay.previousDelay()) & mask;
            const int newSlot = (writeIndex - readDelay.delay()) & mask;
            for (int c = 0; c < 2; ++c)
            {
                float* ring = rings[(size_t) c].data();
                ring[writeIndex] = in[c] != nullptr ? sanitiseHostSample (in[c][i]) : 0.0f;
                dry[c][i] = (1.0f - g) * ring[oldSlot] + g * ring[newSlot];
            }
            // Advances only after both channels have used this slot.
            writeIndex = (writeIndex + 1) & mask;
        }
        return;
    }

    const int delay = readDelay.delay();

    // Runs fn (ring index, offset, length) over the ring's contiguous pieces
    // of `count` slots from `from` on.
    const auto inPieces = [this] (int from, int count, auto&& fn) {
        // Splits at the ring's end. Example: ring 8192, from 8100, count 200 gives fn(8100, 0, 92)
        // and then fn(0, 92, 108).
        const int first = std::min (count, ringSize - from);
        fn (from, 0, first);
        if (first < count)
            fn (0, first, count - first);
    };

    // Each part of the chunk is written whole before it is read; a part no
    // longer than the ring less the delay never overwrites a slot it still reads.
    for (int done = 0; done < n;)
    {
        // Example: ring 8192, delay 8000, chunk 512 runs as pieces of 192, 192 and 128 samples. A
        // longer piece would overwrite slots the read below still needs.
        const int count = std::min (n - done, ringSize - delay);
        // The slot written `delay` samples before this piece's first sample. With a delay of 0 it
        // is writeIndex itself, read just after it is written.
        const int readFrom = (writeIndex - delay) & mask;
        for (int c = 0; c < 2; ++c)
        {
            float* ring = rings[(size_t) c].data();
            float* dry = dryBuffer.getWritePointer (c, done);
            const float* in = input (c, done);

            inPieces (writeIndex, count, [&] (int slot, int offset, int length) {
                for (int i = 0; i < length; ++i)
                    ring[slot + i] = in != nullptr ? sanitiseHostSample (in[offset + i]) : 0.0f;
            });
            inPieces (readFrom, count, [&] (int slot, int offset, int length) {
                std::copy (ring + slot, ring + slot + length, dry + offset);
            });
        }
        // Moves once per piece, after both channels, so the next piece's writes and reads follow
        // on.
        writeIndex = (writeIndex + count) & mask;
        done += count;
    }
}
