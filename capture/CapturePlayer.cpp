#include "capture/CapturePlayer.h"

#include "capture/ResamplerMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

using olnam::LoadedCapture;

namespace
{
// The model is prepared for blocks of at most this many frames (see parseCapture).
constexpr int modelBlock = 512;
// The rate every capture's latency is measured against: the player reports at
// least the resampler's delay for a 48 kHz capture, whatever it plays.
constexpr double referenceModelRate = 48000.0;

// Output at or below this level (-100 dBFS) has not been heard.
constexpr float silenceLevel = 1.0e-5f;

// What `incoming` holds after a clear was posted: never a capture to play or free.
LoadedCapture clearSentinel;
LoadedCapture* const clearPost = &clearSentinel;

int nextPowerOfTwo (std::int64_t n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Kernel half-width in host samples between these rates.
double hostHalfWidth (double hostRate, double modelRate)
{
    return 20.0 * hostRate / (2.0 * resamplerCutoff (modelRate, hostRate));
}

// The model rates a capture can run at, at their extremes and at the host rate
// itself, where the ring sizes below peak.
std::array<double, 3> modelRateExtremes (double hostRate)
{
    const double low = nam::min_model_sample_rate, high = nam::max_model_sample_rate;
    return { low, std::clamp (hostRate, low, high), high };
}

// Host samples the resampled path keeps: the newest block and two half-widths.
int inRingSize (double hostRate, int maxBlock)
{
    double widest = 0.0;
    for (const double modelRate : modelRateExtremes (hostRate))
        widest = std::max (widest, hostHalfWidth (hostRate, modelRate));
    return nextPowerOfTwo (std::max<std::int64_t> (4 * (std::int64_t) maxBlock + 4096,
                                                   maxBlock + 2 * (std::int64_t) std::ceil (widest) + 16));
}

// Model samples the resampled path keeps: one block's worth and the resampler's
// latency, at the model rate, for the highest model rate a file may give.
int outRingSize (double hostRate, int maxBlock)
{
    std::int64_t needed = 16 * ((std::int64_t) maxBlock + modelBlock);
    for (const double modelRate : modelRateExtremes (hostRate))
    {
        const double span = modelRate / hostRate * (maxBlock + resamplerLatency (hostRate, modelRate) + 1);
        needed = std::max (needed, (std::int64_t) std::ceil (span) + 16);
    }
    return nextPowerOfTwo (needed);
}

// The sample after the output gain, or silence when it is not a finite number
// (a model that blew up must not reach the chain).
inline float finiteOrSilence (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// The most a capture's model may send, before its loudness correction (at most
// +30 dB) and the chain's gains, which are bounded already: +24 dBFS. A model
// whose activations have no ceiling can reach any value; past the bound its
// samples are clipped, and anything within it passes untouched.
constexpr float captureOutputBound = 16.0f;

inline float withinBound (float x) noexcept
{
    return std::clamp (x, -captureOutputBound, captureOutputBound);
}
} // namespace

CapturePlayer::CapturePlayer()
{
    sincTable(); // built here, off the audio thread, once for the process
    for (auto& runner : runners)
        runner = std::make_unique<ModelRunner>();
}

CapturePlayer::~CapturePlayer()
{
    for (auto& runner : runners)
        delete std::exchange (runner->capture, nullptr);
    if (auto* post = incoming.exchange (nullptr); post != clearPost)
        delete post;
    delete retired.exchange (nullptr);
}

int CapturePlayer::latencyFor (const LoadedCapture* capture, double hostRate) noexcept
{
    const int own = resamplerLatency (hostRate, referenceModelRate);
    if (capture == nullptr || capture->model == nullptr || std::abs (capture->preparedRate - hostRate) > 1.0
        || ! capture->resample)
        return own;
    return std::max (own, resamplerLatency (hostRate, capture->runRate));
}

int CapturePlayer::largestLatency (double hostRate)
{
    int largest = 0;
    for (const double modelRate : modelRateExtremes (hostRate))
        largest = std::max (largest, resamplerLatency (hostRate, modelRate));
    return std::max (largest, resamplerLatency (hostRate, referenceModelRate));
}

//==============================================================================
void CapturePlayer::prepare (double newHostRate, int newMaxBlock)
{
    const juce::ScopedLock sl (postLock);
    hostRate = newHostRate;
    maxBlock = std::max (1, newMaxBlock);

    // Every delay line that carries the latency holds its largest value at this rate.
    const int historyLength = std::max (1024, largestLatency (hostRate) + 1);
    const auto padLength = (size_t) nextPowerOfTwo ((std::int64_t) maxBlock + historyLength);
    const auto inLength = (size_t) inRingSize (hostRate, maxBlock);
    const auto outLength = (size_t) outRingSize (hostRate, maxBlock);
    for (auto& runner : runners)
    {
        runner->inRing.assign (inLength, 0.0);
        runner->outRing.assign (outLength, 0.0);
        runner->scratchIn.assign (modelBlock, 0.0);
        runner->scratchOut.assign (modelBlock, 0.0);
        runner->padRing.assign (padLength, 0.0f);
        runner->inMask = (int) inLength - 1;
        runner->outMask = (int) outLength - 1;
        runner->padMask = (int) padLength - 1;
    }
    input.assign ((size_t) maxBlock, 0.0f);
    activeOut.assign ((size_t) maxBlock, 0.0f);
    previousOut.assign ((size_t) maxBlock, 0.0f);
    dryRing.assign (padLength, 0.0f);
    dryMask = (int) padLength - 1;

    crossfadeStep = 1.0f / ((float) hostRate * 0.03f);

    takePostForPrepare();

    // A capture built for another rate is never played; the capture slot
    // rebuilds it for this one right after.
    for (auto& runner : runners)
        if (runner->capture != nullptr && std::abs (runner->capture->preparedRate - hostRate) > 1.0)
            delete std::exchange (runner->capture, nullptr);

    for (auto& runner : runners)
        setupRunner (*runner, runner->capture);
    auto* playing = runners[(size_t) activeRunner]->capture;
    hasCapture = playing != nullptr;
    latency = latencyFor (playing, hostRate);

    for (auto& runner : runners)
        runner->clear();
    total = 0;
    played = false;
    crossfade = 1.0f;
}

void CapturePlayer::takePostForPrepare()
{
    // Playback starts afresh: the previous capture has nothing to fade out
    // from, and a post not yet taken (a capture chosen while a built-in amp
    // played) is what plays now.
    auto& inactive = *runners[(size_t) (1 - activeRunner)];
    delete std::exchange (inactive.capture, nullptr);

    auto* post = incoming.exchange (nullptr);
    if (post == nullptr)
        return;
    auto& active = *runners[(size_t) activeRunner];
    delete std::exchange (active.capture, post == clearPost ? nullptr : post);
}

void CapturePlayer::setCapture (std::unique_ptr<LoadedCapture> capture)
{
    LoadedCapture* untaken = nullptr;
    {
        const juce::ScopedLock sl (postLock);
        // Known before the audio thread can take the post.
        latency = latencyFor (capture.get(), hostRate);
        auto* post = capture != nullptr ? capture.release() : clearPost;
        untaken = incoming.exchange (post);
    }
    // A post the audio thread never took is ours again: it will never play.
    if (untaken != clearPost)
        delete untaken;
}

void CapturePlayer::freeRetired()
{
    delete retired.exchange (nullptr);
}

//==============================================================================
void CapturePlayer::process (float* buf, int n, float driveDb, std::optional<float> targetLoudnessDb) noexcept
{
    if (n <= 0 || input.empty())
        return;

    for (int start = 0; start < n; start += maxBlock)
        processPiece (buf + start, std::min (maxBlock, n - start), driveDb, targetLoudnessDb);
}

void CapturePlayer::processPiece (float* buf, int n, float driveDb, std::optional<float> targetLoudnessDb) noexcept
{
    if (crossfade >= 1.0f)
        takeIncoming();

    for (int i = 0; i < n; ++i)
        dryRing[(size_t) ((total + i) & dryMask)] = buf[i];
    std::copy (buf, buf + n, input.begin());

    auto& active = *runners[(size_t) activeRunner];
    processRunner (active, input.data(), activeOut.data(), n, driveDb, targetLoudnessDb);

    if (crossfade < 1.0f)
    {
        auto& previous = *runners[(size_t) (1 - activeRunner)];
        processRunner (previous, input.data(), previousOut.data(), n, driveDb, targetLoudnessDb);
        for (int i = 0; i < n; ++i)
        {
            const float g = std::min (crossfade, 1.0f);
            buf[i] = (1.0f - g) * previousOut[(size_t) i] + g * activeOut[(size_t) i];
            crossfade += crossfadeStep;
        }
        crossfade = std::min (crossfade, 1.0f);
    }
    else
    {
        std::copy (activeOut.begin(), activeOut.begin() + n, buf);
    }

    total += n;
    played = played || std::any_of (buf, buf + n, [] (float x) { return std::abs (x) > silenceLevel; });
}

void CapturePlayer::takeIncoming() noexcept
{
    auto& inactive = *runners[(size_t) (1 - activeRunner)];

    // The capture that played before the last switch leaves first; while the
    // retired slot is still occupied, new posts wait.
    if (inactive.capture != nullptr)
    {
        LoadedCapture* empty = nullptr;
        if (! retired.compare_exchange_strong (empty, inactive.capture))
            return;
        inactive.capture = nullptr;
    }

    auto* post = incoming.exchange (nullptr);
    if (post == nullptr)
        return;
    auto* next = post == clearPost ? nullptr : post;

    // Built for another rate: parked unplayed, retired on a later block.
    if (next != nullptr && std::abs (next->preparedRate - hostRate) > 1.0)
    {
        inactive.capture = next;
        return;
    }

    // The outgoing runner keeps its own delay while it fades out; when
    // nothing of it was heard there is nothing to fade from.
    setupRunner (inactive, next);
    crossfade = played ? 0.0f : 1.0f;
    activeRunner = 1 - activeRunner;
    hasCapture = next != nullptr;
}

//==============================================================================
void CapturePlayer::setupRunner (ModelRunner& runner, LoadedCapture* capture) noexcept
{
    runner.capture = capture;
    runner.clear();
    runner.resample = false;
    runner.runnerLatency = 0;

    if (capture != nullptr && capture->model != nullptr && capture->resample)
    {
        const double modelRate = capture->runRate;
        const double band = 2.0 * resamplerCutoff (modelRate, hostRate);
        runner.resample = true;
        runner.ratio = modelRate / hostRate;
        runner.hostScale = band / hostRate;
        runner.modelScale = band / modelRate;
        runner.hostHalfWidth = 20.0 / runner.hostScale;
        runner.modelHalfWidth = 20.0 / runner.modelScale;
        runner.runnerLatency = resamplerLatency (hostRate, modelRate);
    }

    // Padded to the capture's latency, which it keeps as long as it is on the
    // runner; without a model the pad delays the dry signal.
    runner.padDelay = std::max (latencyFor (capture, hostRate) - runner.runnerLatency, 0);
}

//==============================================================================
void CapturePlayer::processRunner (ModelRunner& runner, const float* in, float* out, int n, float driveDb,
                                   std::optional<float> targetLoudnessDb) noexcept
{
    const auto* capture = runner.capture;
    if (capture == nullptr || capture->model == nullptr)
    {
        // No model: the player's input, delayed by the runner's pad, without gain.
        for (int j = 0; j < n; ++j)
            out[j] = dryRing[(size_t) ((total + j - runner.padDelay) & dryMask)];
        return;
    }

    const float inDb = calibrationOffsetDb (*capture) + driveDb;
    const float inGain = inDb > -100.0f ? std::pow (10.0f, 0.05f * inDb) : 0.0f;

    // Loudness normalisation, bounded: an unknown loudness (not a number, or
    // silence) gets no correction, and no capture is moved by more than 30 dB.
    float outGain = 1.0f;
    const double loudness = capture->playbackLoudness;
    if (targetLoudnessDb.has_value() && std::isfinite (*targetLoudnessDb) && std::isfinite (loudness)
        && loudness > -120.0)
    {
        constexpr float maxCorrectionDb = 30.0f;
        const float correction = std::clamp (*targetLoudnessDb - (float) loudness, -maxCorrectionDb, maxCorrectionDb);
        outGain = std::pow (10.0f, 0.05f * correction);
    }

    // The first block after a capture arrives starts at its gains; later changes ramp over one block.
    if (! runner.gainsSet)
    {
        runner.prevInGain = inGain;
        runner.prevOutGain = outGain;
        runner.gainsSet = true;
    }
    const float inStep = (inGain - runner.prevInGain) / (float) n;
    const float outStep = (outGain - runner.prevOutGain) / (float) n;

    if (runner.resample)
        runResampled (runner, in, out, n, runner.prevInGain, inStep);
    else
        runDirect (runner, in, out, n, runner.prevInGain, inStep);
    finish (runner, out, n, runner.prevOutGain, outStep);

    runner.prevInGain = inGain;
    runner.prevOutGain = outGain;
}

void CapturePlayer::runDirect (ModelRunner& runner, const float* in, float* out, int n, float gain,
                               float step) noexcept
{
    double* modelIn[] = { runner.scratchIn.data() };
    double* modelOut[] = { runner.scratchOut.data() };
    for (int start = 0; start < n; start += modelBlock)
    {
        const int length = std::min (modelBlock, n - start);
        for (int j = 0; j < length; ++j)
        {
            runner.scratchIn[(size_t) j] = (double) (gain * in[start + j]);
            gain += step;
        }
        runner.capture->model->process_block (modelIn, modelOut, length);
        for (int j = 0; j < length; ++j)
            out[start + j] = (float) runner.scratchOut[(size_t) j];
    }
}

void CapturePlayer::runResampled (ModelRunner& runner, const float* in, float* out, int n, float gain,
                                  float step) noexcept
{
    auto& r = runner;
    const auto& table = sincTable();

    for (int j = 0; j < n; ++j)
    {
        r.inRing[(size_t) ((r.inTotal + j) & r.inMask)] = (double) (gain * in[j]);
        gain += step;
    }
    r.inTotal += n;

    // Model sample m lies at host position m / ratio; it is made once the
    // input reaches the kernel's far end.
    const double hostStep = 1.0 / r.ratio;
    const auto reachable = [&r] (double position) {
        return (std::int64_t) std::floor (position + r.hostHalfWidth) < r.inTotal;
    };
    double* modelIn[] = { r.scratchIn.data() };
    double* modelOut[] = { r.scratchOut.data() };
    double e = (double) r.modelCount * hostStep;
    for (bool more = reachable (e); more;)
    {
        int count = 0;
        while (count < modelBlock && more)
        {
            const auto first = std::max<std::int64_t> (0, (std::int64_t) std::ceil (e - r.hostHalfWidth));
            const auto last = (std::int64_t) std::floor (e + r.hostHalfWidth);
            double sum = 0.0;
            for (auto k = first; k <= last; ++k)
                sum += sincLookup (table, (e - (double) k) * r.hostScale) * r.inRing[(size_t) (k & r.inMask)];
            r.scratchIn[(size_t) count++] = r.hostScale * sum;
            ++r.modelCount;
            e = (double) r.modelCount * hostStep;
            more = reachable (e);
        }

        r.capture->model->process_block (modelIn, modelOut, count);
        for (int j = 0; j < count; ++j)
            r.outRing[(size_t) ((r.modelCount - count + j) & r.outMask)] = r.scratchOut[(size_t) j];
    }

    // Host output sample q lies at model position q * ratio, runnerLatency samples late.
    for (int j = 0; j < n; ++j, ++r.outCount)
    {
        double value = 0.0;
        const auto q = r.outCount - r.runnerLatency;
        if (q >= 0)
        {
            const double d = (double) q * r.ratio;
            const auto last = (std::int64_t) std::floor (d + r.modelHalfWidth);
            if (last < r.modelCount)
            {
                const auto first = std::max<std::int64_t> (0, (std::int64_t) std::ceil (d - r.modelHalfWidth));
                double sum = 0.0;
                for (auto k = first; k <= last; ++k)
                    sum += sincLookup (table, (d - (double) k) * r.modelScale) * r.outRing[(size_t) (k & r.outMask)];
                value = r.modelScale * sum;
            }
        }
        out[j] = (float) value;
    }
}

void CapturePlayer::finish (ModelRunner& runner, float* out, int n, float gain, float step) noexcept
{
    const auto delay = (std::uint64_t) runner.padDelay;
    for (int j = 0; j < n; ++j)
    {
        runner.padRing[(size_t) (runner.padCount & (std::uint64_t) runner.padMask)] = out[j];
        const float x = runner.padRing[(size_t) ((runner.padCount - delay) & (std::uint64_t) runner.padMask)];
        ++runner.padCount;
        out[j] = std::isfinite (x) ? finiteOrSilence (withinBound (x) * gain) : 0.0f;
        gain += step;
    }
}
