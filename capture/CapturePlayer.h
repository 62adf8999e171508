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
// after a change. A crossfade only joins two sounds that have both been heard:
// while nothing but silence has left the player since prepare, a capture that
// arrives plays at once. Each runner delays its output by the latency of the capture
// it holds (latencyFor), so a crossfade between captures of different delays
// also moves the delay smoothly; without a capture a runner passes the input
// delayed by the player's own resampler latency.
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
//
// `latency` is the delay of the capture last posted, set by the posting thread
// before the audio thread sees the post: the chain reports it and aligns its
// other paths to it at once, whichever amp plays and whenever the audio thread
// takes the capture. `postLock` makes each post and each prepare one step, so
// `latency` always belongs to the last of them; the audio thread never takes it.
class CapturePlayer
{
public:
    CapturePlayer();
    ~CapturePlayer();

    // Message thread, audio stopped. Sizes every buffer for the rate and block
    // size and starts playing the last post at once (no crossfade): a capture
    // posted and not yet taken replaces the runners' captures, and captures
    // built for another rate are deleted. Sets the latency for the capture
    // that stays.
    void prepare (double hostRate, int maxBlock);

    // Audio thread: replaces n mono host-rate samples in place by the capture
    // path's output. driveDb drives the capture's input; with a target the
    // output is normalised towards that loudness. What a capture's model sends is
    // held within +-16 (+24 dBFS) before the loudness correction, whatever the model does.
    void process (float* buf, int n, float driveDb, std::optional<float> targetLoudnessDb) noexcept;

    // Message thread (or the thread restoring state): posts a capture for the
    // audio thread to take, or, with null, a clear (crossfade to the dry
    // signal), and sets `latency` to the posted capture's.
    void setCapture (std::unique_ptr<olnam::LoadedCapture> capture);

    // Message thread: deletes the capture the audio thread has retired, if any.
    void freeRetired();

    // The most latency the player can report at this host rate (a capture
    // resampled from the lowest model rate): what delay lines that carry it
    // are sized for.
    static int largestLatency (double hostRate);

    // The delay in host samples of the player's output while this capture
    // plays at this host rate: the resampler's for a 48 kHz capture, or the
    // capture's own when it resamples with a longer one. A capture that is
    // missing, has no model or was built for another rate plays the dry
    // signal, at the resampler's delay for 48 kHz.
    static int latencyFor (const olnam::LoadedCapture* capture, double hostRate) noexcept;

    // latencyFor the capture last posted (by setCapture, or kept by prepare),
    // at the prepared rate. Written under postLock by setCapture and prepare;
    // read from any thread.
    std::atomic<int> latency { 0 };
    // The active runner holds a capture. Written by prepare and by the audio
    // thread at a hand-over; read from any thread.
    std::atomic<bool> hasCapture { false };

    // Audio thread: something other than silence has left the player since
    // prepare (below -100 dBFS counts as silence).
    bool hasPlayed() const noexcept { return played; }

private:
    void processPiece (float* buf, int n, float driveDb, std::optional<float> targetLoudnessDb) noexcept;
    void takeIncoming() noexcept;
    void setupRunner (ModelRunner& runner, olnam::LoadedCapture* capture) noexcept;
    void takePostForPrepare();
    void processRunner (ModelRunner& runner, const float* in, float* out, int n, float driveDb,
                        std::optional<float> targetLoudnessDb) noexcept;
    void runDirect (ModelRunner& runner, const float* in, float* out, int n, float gain, float step) noexcept;
    void runResampled (ModelRunner& runner, const float* in, float* out, int n, float gain, float step) noexcept;
    static void finish (ModelRunner& runner, float* out, int n, float gain, float step) noexcept;

    // Held by setCapture and prepare (never the audio thread). Written by
    // prepare under it and read by the audio thread, which never runs during
    // prepare, and by setCapture under it.
    double hostRate = 48000.0;
    int maxBlock = 512;
    juce::CriticalSection postLock;

    std::array<std::unique_ptr<ModelRunner>, 2> runners;
    int activeRunner = 0;
    float crossfade = 1.0f; // 1 = complete
    float crossfadeStep = 0.001f;

    std::vector<float> input, activeOut, previousOut;
    std::vector<float> dryRing; // the input history, for runners without a model
    int dryMask = 0;
    std::int64_t total = 0; // samples processed since prepare
    bool played = false;    // see hasPlayed

    std::atomic<olnam::LoadedCapture*> incoming { nullptr }; // a capture, a clear (clearPost) or nothing
    std::atomic<olnam::LoadedCapture*> retired { nullptr };
};
