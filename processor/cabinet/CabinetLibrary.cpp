/*
 * Reads user impulse-response files into normalised mono buffers, and keeps the four synthesised
 * responses plus the one user response a cabinet can play. readImpulseResponseFile checks the
 * file, reads at most a second, averages two channels, refuses non-finite or overly quiet data and
 * normalises. CabinetLibrary stores the result through installUserIR. takeChangedResponse compares
 * the chosen cabinet and user revision with what it last handed over and returns a copy only when
 * they differ; forgetHandOver forces the next one. irLock guards the user response, its revision
 * and that record.
 */
#include "processor/cabinet/CabinetLibrary.h"

#include "processor/cabinet/CabinetIRs.h"
#include "processor/dsp/DspCommon.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

namespace
{
// Far above any real impulse response; only the first second is read anyway.
constexpr std::uintmax_t maxFileBytes = 256u * 1024u * 1024u;
// Sample rates outside 8 kHz..768 kHz refuse the file; the upper bound also keeps the one-second
// sample count within an int.
constexpr double minRate = 8000.0, maxRate = 768000.0;
constexpr float maxNormalisationDb = 24.0f;

// juce::File::existsAsFile is also true for devices and pipes, which could
// block or never end: ask the file system what the path really is.
bool isReadableRegularFile (const juce::File& file)
{
    // The error_code overloads report failures instead of throwing, and any error refuses the
    // file.
    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());
    if (! std::filesystem::is_regular_file (path, error) || error)
        return false;
    const auto size = std::filesystem::file_size (path, error);
    // An empty file, or one over 256 MiB, is refused.
    return ! error && size > 0 && size <= maxFileBytes;
}
} // namespace

std::optional<UserImpulseResponse> readImpulseResponseFile (const juce::File& file,
                                                             juce::AudioFormatManager& formats)
{
    if (! isReadableRegularFile (file))
        return std::nullopt;

    // The reader is owned here and freed on every return.
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
        return std::nullopt;

    const double rate = reader->sampleRate;
    if (! std::isfinite (rate) || rate < minRate || rate > maxRate)
        return std::nullopt;

    // At most one second.
    const int count = (int) std::min ((juce::int64) rate, reader->lengthInSamples);
    // Files with more than two channels contribute only the first two.
    const int channels = reader->numChannels >= 2 ? 2 : 1;

    juce::AudioBuffer<float> fileSamples (channels, count);
    fileSamples.clear();
    // A failed read refuses the file.
    if (! reader->read (&fileSamples, 0, count, 0, true, true))
        return std::nullopt;

    UserImpulseResponse response;
    response.samples.setSize (1, count);
    float* mono = response.samples.getWritePointer (0);
    const float* left = fileSamples.getReadPointer (0);
    if (channels == 2)
    {
        const float* right = fileSamples.getReadPointer (1);
        for (int i = 0; i < count; ++i)
            mono[i] = (left[i] + right[i]) * 0.5f;
    }
    else
    {
        std::copy (left, left + count, mono);
    }

    // A single NaN or infinity refuses the file before it reaches the gain measurement.
    if (! std::all_of (mono, mono + count, [] (float x) { return std::isfinite (x); }))
        return std::nullopt;

    // A silent or nearly silent response would be blown up into noise: refuse it.
    const double gain = normalisationGain (mono, count, rate);
    // A gain of 0 means no energy between 200 Hz and 4 kHz in the first 50 ms. A gain above +24 dB
    // means the response is so quiet that normalising it would mostly raise noise.
    if (gain <= 0.0 || gain > (double) dbToGain (maxNormalisationDb))
        return std::nullopt;
    const auto g = (float) gain;
    for (int i = 0; i < count; ++i)
        mono[i] *= g;

    response.rate = rate;
    response.name = file.getFileNameWithoutExtension();
    return response;
}

CabinetLibrary::CabinetLibrary()
{
    // All four built-ins are synthesised up front, so takeChangedResponse only copies.
    for (int k = 0; k < 4; ++k)
        builtInIRs[(size_t) k] = buildCabinetIR (k);
}

void CabinetLibrary::installUserIR (UserImpulseResponse&& response, const juce::String& path)
{
    const juce::ScopedLock lock (irLock);
    userIR = std::move (response.samples);
    userIRRate = response.rate;
    userIRName = response.name;
    userIRPath = path;
    // A new revision makes takeChangedResponse hand the response over even when Custom IR is
    // already the loaded choice.
    ++userIRRevision;
}

void CabinetLibrary::clearUserIR (const juce::String& rememberedPath)
{
    const juce::ScopedLock lock (irLock);
    // The revision moves only when a response was actually removed.
    const bool hadResponse = userIR.getNumSamples() > 0;
    userIR.setSize (1, 0);
    // Back to the default rate of a fresh library.
    userIRRate = 48000.0;
    userIRName = {};
    userIRPath = rememberedPath;
    if (hadResponse)
        ++userIRRevision;
}

std::optional<CabinetLibrary::HandOver> CabinetLibrary::takeChangedResponse (int cab)
{
    // Out-of-range choices clamp: −3 becomes 0, and 9 becomes 4 (Custom IR).
    const int c = std::clamp (cab, 0, 4);
    const juce::ScopedLock lock (irLock);

    const bool useUser = c == 4 && userIR.getNumSamples() > 0;
    // Custom IR with no user response maps to index 0, the first built-in.
    const int index = useUser ? 4 : (c == 4 ? 0 : c);
    // Nothing is returned when the same index is loaded and, for the user response, its revision
    // is unchanged. For example, with the user response loaded at revision 3, an install raises it
    // to 4 and the next call hands over again.
    if (index == loadedCabIndex && (! useUser || userIRRevision == loadedRevision))
        return std::nullopt;

    HandOver handOver;
    if (useUser)
    {
        // A copy, so the library keeps its own response for later hand-overs and for getCabinetIR.
        handOver.samples.makeCopyOf (userIR);
        handOver.rate = userIRRate;
        loadedRevision = userIRRevision;
    }
    else
    {
        const auto& ir = builtInIRs[(size_t) index];
        handOver.samples.setSize (1, (int) ir.size());
        handOver.samples.copyFrom (0, 0, ir.data(), (int) ir.size());
        handOver.rate = cabinetIRRate;
    }
    // Recorded under the lock together with the revision, so the next comparison sees this
    // hand-over.
    loadedCabIndex = index;
    return handOver;
}

void CabinetLibrary::forgetHandOver()
{
    const juce::ScopedLock lock (irLock);
    // −1 matches no index 0..4, so the next takeChangedResponse always hands over.
    loadedCabIndex = -1;
}

std::vector<float> CabinetLibrary::getCabinetIR (double& rate) const
{
    const juce::ScopedLock lock (irLock);
    // The user response is returned only while it is both the loaded choice and still present.
    if (loadedCabIndex == 4 && userIR.getNumSamples() > 0)
    {
        rate = userIRRate;
        const float* samples = userIR.getReadPointer (0);
        return { samples, samples + userIR.getNumSamples() };
    }
    rate = cabinetIRRate;
    // Before any hand-over, −1 clamps to cabinet 0.
    return builtInIRs[(size_t) std::clamp (loadedCabIndex, 0, 3)];
}

bool CabinetLibrary::hasUserIR() const
{
    const juce::ScopedLock lock (irLock);
    return userIR.getNumSamples() > 0;
}

juce::String CabinetLibrary::getUserIRName() const
{
    const juce::ScopedLock lock (irLock);
    return userIRName;
}

juce::String CabinetLibrary::getUserIRPath() const
{
    const juce::ScopedLock lock (irLock);
    return userIRPath;
}

int CabinetLibrary::getUserIRRevision() const
{
    const juce::ScopedLock lock (irLock);
    return userIRRevision;
}
