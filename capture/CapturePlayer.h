#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// The audio-thread side of the CAPTURE amp.
//
// This build holds no capture yet: it behaves as an empty player does, passing
// its input delayed by `latency` (the resampler latency at the host rate), so
// the chain's alignment and latency report are already those of the full player.
class CapturePlayer
{
public:
    CapturePlayer() = default;

    // Message thread, audio stopped.
    void prepare (double hostRate, int maxBlock);

    // Audio thread: replaces n mono host-rate samples in place.
    void process (float* buf, int n, float driveDb, std::optional<float> targetLoudnessDb) noexcept;

    // Message thread: deletes whatever the audio thread has retired.
    void freeRetired() {}

    // Written only by prepare; read from any thread.
    std::atomic<int> latency { 0 };
    // Written by prepare and by the audio thread at a switch; read from any thread.
    std::atomic<bool> hasCapture { false };

private:
    double hostRate = 48000.0;
    int maxBlock = 512;
    std::vector<float> dryRing;
    int dryMask = 0;
    int64_t total = 0;
};
