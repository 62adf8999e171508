#include "processor/cabinet/CabinetConvolution.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The response at the running rate, by JUCE's resampling source, as JUCE's
// convolution resamples the responses it is given.
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& response, double fromRate, double toRate)
{
    if (fromRate == toRate)
        return response;

    const double ratio = fromRate / toRate;
    juce::AudioBuffer<float> source = response;
    juce::MemoryAudioSource memorySource (source, false);
    juce::ResamplingAudioSource resampler (&memorySource, false, response.getNumChannels());
    const int length = juce::roundToInt (std::max (1.0, response.getNumSamples() / ratio));
    resampler.setResamplingRatio (ratio);
    resampler.prepareToPlay (length, fromRate);

    juce::AudioBuffer<float> result (response.getNumChannels(), length);
    resampler.getNextAudioBlock ({ &result, 0, length });
    return result;
}
} // namespace

CabinetConvolution::~CabinetConvolution()
{
    delete current;
    delete previous;
    delete retired;
}

int CabinetConvolution::partitionSizeFor (int taps, int maxBlock)
{
    // Per sample: a pair of transforms of 2p real points for every call or
    // partition, whichever comes more often (about 5.4 p log2 (2p) spectral
    // multiply-adds' worth with Eigen's FFT), and one multiply-add per bin of
    // every partition once per partition. Powers of four keep Eigen's transform
    // on its fastest radix.
    const double callSize = std::max (1, maxBlock);
    int best = 16;
    double bestCost = std::numeric_limits<double>::max();
    for (int p = 16; p <= 4096; p *= 4)
    {
        const double transforms = 5.4 * p * std::log2 (2.0 * p) / std::min (callSize, (double) p);
        const double partitions = std::ceil (std::max (taps, 1) / (double) p);
        const double cost = transforms + partitions * (p + 1) / p;
        if (cost < bestCost)
        {
            bestCost = cost;
            best = p;
        }
    }
    return best;
}

std::unique_ptr<UniformConvolver> CabinetConvolution::buildConvolver() const
{
    auto taps = resample (lastResponse, lastResponseRate, sampleRate);
    taps.applyGain ((float) (lastResponseRate / sampleRate));
    const int length = taps.getNumSamples();
    return std::make_unique<UniformConvolver> (taps.getReadPointer (0), length, partitionSizeFor (length, maxBlock));
}

void CabinetConvolution::prepare (double newSampleRate, int newMaxBlock)
{
    handOver.clear();
    delete previous;
    delete retired;
    delete current;
    previous = retired = current = nullptr;
    fading = false;

    sampleRate = newSampleRate;
    maxBlock = std::max (1, newMaxBlock);
    input.assign ((size_t) maxBlock, 0.0f);
    previousOutput.assign ((size_t) maxBlock, 0.0f);
    fadeLength = (int) std::floor (0.05 * sampleRate);

    if (hasResponse)
        current = buildConvolver().release();
}

void CabinetConvolution::loadImpulseResponse (juce::AudioBuffer<float>&& response, double responseRate)
{
    keepImpulseResponse (std::move (response), responseRate);
    if (sampleRate > 0.0)
        handOver.post (buildConvolver());
}

void CabinetConvolution::keepImpulseResponse (juce::AudioBuffer<float>&& response, double responseRate)
{
    if (response.getNumChannels() == 0 || response.getNumSamples() == 0)
    {
        response.setSize (1, 1);
        response.setSample (0, 0, 1.0f);
    }
    lastResponse = std::move (response);
    lastResponseRate = responseRate;
    hasResponse = true;
}

void CabinetConvolution::process (float* samples, int n) noexcept
{
    if (retired != nullptr && handOver.giveBack (retired))
        retired = nullptr;

    // A new convolver is taken only when nothing is fading and the one before
    // has found its way back, so the audio thread never holds more than three.
    if (! fading && retired == nullptr)
        if (auto* next = handOver.take())
            startCrossfade (next);

    if (fading)
        crossfade (samples, n);
    else if (current != nullptr)
        current->process (samples, samples, n);
}

void CabinetConvolution::startCrossfade (UniformConvolver* next) noexcept
{
    previous = current;
    current = next;
    fading = true;
    fadeRemaining = fadeLength;
    fadeGain = 1.0f;
    fadeStep = fadeLength > 0 ? -1.0f / (float) fadeLength : 0.0f;
}

void CabinetConvolution::crossfade (float* samples, int n) noexcept
{
    std::copy (samples, samples + n, input.begin());
    if (previous != nullptr)
        previous->process (input.data(), previousOutput.data(), n);
    else
        std::copy (samples, samples + n, previousOutput.begin());
    if (current != nullptr)
        current->process (input.data(), samples, n);

    for (int i = 0; i < n; ++i)
    {
        // The gain falls in equal steps and is 0 from the fade's last sample on.
        fadeGain = --fadeRemaining > 0 ? fadeGain + fadeStep : 0.0f;
        samples[i] = samples[i] * (1.0f - fadeGain) + previousOutput[(size_t) i] * fadeGain;
    }

    if (fadeRemaining <= 0)
    {
        fading = false;
        retired = previous;
        previous = nullptr;
        if (retired != nullptr && handOver.giveBack (retired))
            retired = nullptr;
    }
}
