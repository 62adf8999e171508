#pragma once

#include <complex>
#include <vector>

#include <unsupported/Eigen/FFT>

// Convolution of a mono signal with one fixed impulse response, with no added
// latency, for responses of cabinet length (a few thousand taps).
//
// The response is cut into partitions of `partitionSize` taps, each
// transformed once (real FFTs of twice that size). Input arrives in blocks of
// the same size: at every call the block filled so far is transformed and
// multiplied by the first partition, and the older blocks' products with the
// later partitions, summed once when a block starts, are added, so each output
// sample is there in the call that brought its input. Per call that is one
// forward and one inverse transform and one spectral multiply-add; per block,
// one multiply-add per further partition.
//
// Built off the audio thread (it allocates); process and reset allocate nothing.
class UniformConvolver
{
public:
    UniformConvolver (const float* response, int length, int partitionSize);

    // Back to the state of a convolver that has only seen silence.
    void reset() noexcept;

    // n samples of any count; in and out may be the same buffer.
    void process (const float* in, float* out, int n) noexcept;

    int getPartitionSize() const noexcept { return blockSize; }
    int getPartitionCount() const noexcept { return partitionCount; }

private:
    using Complex = std::complex<float>;

    // Sums the older blocks' spectra times the later partitions into `history`.
    void sumHistory() noexcept;

    const int blockSize, fftSize, binCount, partitionCount;
    Eigen::FFT<float> fft;

    std::vector<Complex> responseSpectra; // partitionCount x binCount, scaled for the unscaled inverse
    std::vector<Complex> inputSpectra;    // ring of partitionCount block spectra
    std::vector<Complex> history;         // the older blocks' share of the current output block
    std::vector<Complex> spectrum;        // the current output block's whole spectrum
    std::vector<float> inputBlock;        // fftSize: the block filled so far, then zeros
    std::vector<float> outputBlock;       // fftSize: the inverse transform
    std::vector<float> overlap;           // blockSize: the previous block's tail

    int fill = 0;   // samples of the current block received so far
    int newest = 0; // ring slot of the last complete block
};
