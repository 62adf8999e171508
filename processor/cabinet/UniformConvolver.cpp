/*
 * Convolves with no added latency using uniform partitions. The constructor transforms each
 * zero-padded partition once, and process fills input blocks, transforming the partial block at
 * every call. The ring inputSpectra keeps the last partitionCount block spectra, with newest
 * marking the last complete one. sumHistory adds their products with the later partitions once per
 * block, and each block's tail carries over in overlap.
 */
#include "processor/cabinet/UniformConvolver.h"

#include <algorithm>
#include <cassert>

namespace
{
using ComplexArray = Eigen::Map<Eigen::ArrayXcf>;
using ConstComplexArray = Eigen::Map<const Eigen::ArrayXcf>;
} // namespace

// partitionCount is ceil(length / partitionSize), at least 1: 2048 taps at 64 give 32 partitions,
// 100 taps give 2, and zero or negative lengths give one silent partition.
UniformConvolver::UniformConvolver (const float* response, int length, int partitionSize)
    : blockSize (partitionSize), fftSize (2 * partitionSize), binCount (partitionSize + 1),
      partitionCount (std::max (1, (std::max (length, 0) + partitionSize - 1) / partitionSize))
{
    // Powers of two from 4 on keep the transform on its allocation-free real path.
    assert (partitionSize >= 4 && (partitionSize & (partitionSize - 1)) == 0);

    // With HalfSpectrum, a real transform of fftSize yields partitionSize + 1 bins, which is
    // binCount.
    fft.SetFlag (Eigen::FFT<float>::HalfSpectrum);
    fft.SetFlag (Eigen::FFT<float>::Unscaled);

    const auto bins = (size_t) binCount;
    responseSpectra.assign ((size_t) partitionCount * bins, Complex {});
    std::vector<float> padded ((size_t) fftSize);
    for (int p = 0; p < partitionCount; ++p)
    {
        // Each partition sits in the first half of a zeroed fftSize frame, so multiplying a block
        // by a partition gives a linear, not circular, convolution.
        std::fill (padded.begin(), padded.end(), 0.0f);
        const int start = p * blockSize;
        // The last partition may be short; the clamp copies only the taps that exist.
        const int count = std::clamp (length - start, 0, blockSize);
        std::copy (response + start, response + start + count, padded.begin());
        Complex* partition = responseSpectra.data() + (size_t) p * bins;
        fft.fwd (partition, padded.data(), fftSize);
        // The inverse transform is left unscaled: its 1 / fftSize rides on the response.
        ComplexArray (partition, binCount) *= 1.0f / (float) fftSize;
    }

    inputSpectra.assign ((size_t) partitionCount * bins, Complex {});
    history.assign (bins, Complex {});
    spectrum.assign (bins, Complex {});
    inputBlock.assign ((size_t) fftSize, 0.0f);
    outputBlock.assign ((size_t) fftSize, 0.0f);
    overlap.assign ((size_t) blockSize, 0.0f);

    // One inverse transform builds the inverse plan here rather than on the audio thread.
    fft.inv (outputBlock.data(), spectrum.data(), fftSize);
    // Clears the input side; the response spectra stay.
    reset();
}

void UniformConvolver::reset() noexcept
{
    std::fill (inputSpectra.begin(), inputSpectra.end(), Complex {});
    std::fill (history.begin(), history.end(), Complex {});
    std::fill (inputBlock.begin(), inputBlock.end(), 0.0f);
    std::fill (overlap.begin(), overlap.end(), 0.0f);
    fill = 0;
    // With newest = 0, the first block goes to slot 1, or to slot 0 when there is only one
    // partition.
    newest = 0;
}

void UniformConvolver::sumHistory() noexcept
{
    // Block m - p (ring slot newest - p + 1) meets partition p.
    const auto bins = (size_t) binCount;
    ComplexArray sum (history.data(), binCount);
    // With one partition there are no older blocks, so the history is zero.
    if (partitionCount < 2)
    {
        sum.setZero();
        return;
    }
    for (int p = 1; p < partitionCount; ++p)
    {
        // Block m − p sits p slots before the current block's slot, newest + 1, with wrap-around:
        // with 4 partitions, newest 1 and p 3, slot −1 becomes 3.
        int slot = newest - p + 1;
        if (slot < 0)
            slot += partitionCount;
        const ConstComplexArray block (inputSpectra.data() + (size_t) slot * bins, binCount);
        const ConstComplexArray partition (responseSpectra.data() + (size_t) p * bins, binCount);
        // The first product assigns, so history needs no clearing beforehand.
        if (p == 1)
            sum = block * partition;
        else
            sum += block * partition;
    }
}

void UniformConvolver::process (const float* in, float* out, int n) noexcept
{
    const auto bins = (size_t) binCount;
    while (n > 0)
    {
        // Only up to the end of the current block: a call of 100 samples with blocks of 64,
        // starting from fill 0, runs twice, 64 then 36.
        const int count = std::min (n, blockSize - fill);
        // The input is copied before any output is written in this pass, which lets in and out
        // share a buffer.
        std::copy (in, in + count, inputBlock.begin() + fill);
        // Older blocks change only when a block completes, so their sum is reused by every call
        // inside the block.
        if (fill == 0)
            sumHistory();

        // The block filled so far goes to the ring slot it will keep once complete.
        const int slot = newest + 1 == partitionCount ? 0 : newest + 1;
        Complex* current = inputSpectra.data() + (size_t) slot * bins;
        // The whole frame is transformed, so the samples not yet filled count as zeros and this
        // output is exact up to fill + count.
        fft.fwd (current, inputBlock.data(), fftSize);
        ComplexArray (spectrum.data(), binCount) = ConstComplexArray (history.data(), binCount)
                                                   + ConstComplexArray (current, binCount)
                                                         * ConstComplexArray (responseSpectra.data(), binCount);
        // No scaling is needed here: the 1 / fftSize is already in the response spectra.
        fft.inv (outputBlock.data(), spectrum.data(), fftSize);

        for (int i = 0; i < count; ++i)
            out[i] = outputBlock[(size_t) (fill + i)] + overlap[(size_t) (fill + i)];

        fill += count;
        in += count;
        out += count;
        n -= count;

        if (fill == blockSize)
        {
            // The slot becomes final, and the ring's oldest block is overwritten by the next
            // block.
            newest = slot;
            // The second half of the completed block's output is the tail for the next block.
            std::copy (outputBlock.begin() + blockSize, outputBlock.end(), overlap.begin());
            // Only the first half needs zeroing; the second half of inputBlock is never written.
            std::fill (inputBlock.begin(), inputBlock.begin() + blockSize, 0.0f);
            fill = 0;
        }
    }
}
