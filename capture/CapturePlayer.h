#pragma once

#include "capture/LoadedCapture.h"
#include "capture/ModelRunner.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The audio-thread side of the CAPTURE amp. Two runners: the active one plays
// the current capture, the other the previous one during a 30 ms crossfade
// after a change. Without a capture the player passes its input delayed by
// `latency`, so the chain's alignment holds either way.
//
// Hand-over of captures (each capture is in exactly one place at a time, and
// whoever takes it out of a place owns it):
// - `incoming`: the message thread (or the thread restoring state) posts a
//   capture, or a clear, with setCapture; the audio thread takes it with one
//   exchange at the start of a block. A post never taken is deleted by the next
//   setCapture or by the destructor.
// - a runner's capture: audio thread only (and prepare, audio stopped).
// - `retired`: the audio thread parks a capture it no longer needs there; the
//   message thread deletes it in freeRetired. While it is occupied no new post
//   is taken.
// The audio thread never allocates, frees or locks.
class CapturePlayer
{
public:
    CapturePlayer();
    ~CapturePlayer();

    // Message thread, audio stopped. Sizes every buffer for the rate and block
    // size, deletes the captures on the runners that were built for another
    // rate, and sets the latency for the captures that stay.
    void prepare (double hostRate, int maxBlock);

    // Audio thread: replaces n mono host-rate samples in place by the capture
    // path's output. driveDb drives the capture's input; with a target the
    // output is normalised towards that loudness.
    void process (float* buf, int n, float driveDb, std::optional<float> targetLoudnessDb) noexcept;

    // Message thread (or the thread restoring state): posts a capture for the
    // audio thread to take, or, with null, a clear (crossfade to the dry signal).
    void setCapture (std::unique_ptr<olnam::LoadedCapture> capture);

    // Message thread: deletes the capture the audio thread has retired, if any.
    void freeRetired();

    // The most latency the player can report at this host rate (a capture
    // resampled from the lowest model rate): what delay lines that carry it
    // are sized for.
    static int largestLatency (double hostRate);

    // The player's latency in host samples: the resampler's at this host rate
    // for a 48 kHz capture, or more when a capture on a runner resamples with a
    // longer delay. Set from the captures on the runners by prepare and by the
    // audio thread at each hand-over (a capture retired later leaves it as it
    // is); read from any thread.
    std::atomic<int> latency { 0 };
    // The active runner holds a capture. Written by prepare and by the audio
    // thread at a hand-over; read from any thread.
    std::atomic<bool> hasCapture { false };

private:
    void processPiece (float* buf, int n, float driveDb, std::optional<float> targetLoudnessDb) noexcept;
    void takeIncoming() noexcept;
    void setupRunner (ModelRunner& runner, olnam::LoadedCapture* capture) noexcept;
    void applyLatency() noexcept;
    void processRunner (ModelRunner& runner, const float* in, float* out, int n, float driveDb,
                        std::optional<float> targetLoudnessDb) noexcept;
    void runDirect (ModelRunner& runner, const float* in, float* out, int n, float gain, float step) noexcept;
    void runResampled (ModelRunner& runner, const float* in, float* out, int n, float gain, float step) noexcept;
    static void finish (ModelRunner& runner, float* out, int n, float gain, float step) noexcept;

    double hostRate = 48000.0;
    int maxBlock = 512;
    int playerLatency = 0; // the audio thread's copy of `latency`

    std::array<std::unique_ptr<ModelRunner>, 2> runners;
    int activeRunner = 0;
    float crossfade = 1.0f; // 1 = complete
    float crossfadeStep = 0.001f;

    std::vector<float> input, activeOut, previousOut;
    std::vector<float> dryRing; // the input history, for runners without a model
    int dryMask = 0;
    std::int64_t total = 0; // samples processed since prepare

    std::atomic<olnam::LoadedCapture*> incoming { nullptr }; // a capture, a clear (clearPost) or nothing
    std::atomic<olnam::LoadedCapture*> retired { nullptr };
};
