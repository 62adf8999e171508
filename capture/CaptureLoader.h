#pragma once

#include "capture/LoadedCapture.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace olnam
{
// One capture file to read, for one host rate.
struct LoadRequest
{
    juce::String path;
    double hostRate = 48000.0;
    int serial = 0;
};

// What reading a request gave: the capture and its text encoded for the saved
// state (compressing is slow, so it is done here, off the message thread), or
// no capture and the message saying why.
struct LoadResult
{
    std::unique_ptr<LoadedCapture> capture;
    juce::String captureData;
    juce::String error;
};

// Reads captures on a background thread ("Capture loader", low priority), so
// neither the message thread nor the audio thread waits for a file, a model
// build, a warm-up or a loudness estimate.
//
// One request slot and one result slot, both under `lock`: a new request
// replaces one the thread has not taken, and only the result of the newest
// request is ever published (serial numbers tell), so quick clicks through
// captures end on the last one. A capture is deleted by whoever discards it:
// the loader thread for stale results, the caller of requestLoad or the
// destructor for results never taken.
//
// Nothing escapes the thread: a read that throws becomes an error result and
// the thread serves the next request. Destruction stops the thread
// cooperatively: it raises the stop request that reading checks between
// blocks of its warm-up and estimate, and waits for the thread to end.
class Loader : private juce::Thread
{
public:
    // How a request is read: loadCaptureFile unless a test supplies another.
    using ReadFunction = std::function<std::unique_ptr<LoadedCapture> (const juce::String& path, double hostRate,
                                                                      juce::String& error)>;

    explicit Loader (ReadFunction read = {});
    ~Loader() override;

    // Any thread but the loader's: asks for the file to be read for this rate,
    // replacing an untaken request and deleting an untaken result.
    void requestLoad (const juce::String& path, double hostRate);

    // The published result, once; empty when there is none.
    std::optional<LoadResult> takeResult();

    // A request is waiting or being read. Never idle while a result of the
    // newest request is still to be published.
    bool isBusy() const;

private:
    void run() override;
    LoadResult read (const LoadRequest&) noexcept;
    void publish (const LoadRequest&, LoadResult) noexcept;

    const ReadFunction readCapture;

    mutable juce::CriticalSection lock; // guards pending, result and the publish decision
    std::optional<LoadRequest> pending;
    std::optional<LoadResult> result;
    std::atomic<int> latestSerial { 0 }; // written under lock; read by the thread to judge staleness
    std::atomic<int> busy { 0 };         // 1 while the thread reads a request
    juce::WaitableEvent wake;            // auto-reset: a request is waiting
    std::atomic<bool> stopRequested { false }; // the loader thread's stop request while reading
};
} // namespace olnam
