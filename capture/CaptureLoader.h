#pragma once

#include "capture/LoadedCapture.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace olnam
{
// One capture file to read, for one host rate: the file at `path`, or, for a
// step, the capture `steps` places from it in its folder (found on the loader
// thread, since listing a folder may be slow), or from `current` when `path`
// is not there.
struct LoadRequest
{
    juce::String path;
    int steps = 0;        // 0: read `path` itself
    juce::String current; // a step that lands on this file reads nothing
    double hostRate = 48000.0;
    int serial = 0;
};

// What reading a request gave: the capture and its text encoded for the saved
// state (compressing is slow, so it is done here, off the message thread), or
// no capture and the message saying why. `path` is the file read; a step that
// found no other capture read nothing: no capture, no error, no path, and it
// tells whether that was because the current capture's file is gone.
struct LoadResult
{
    std::unique_ptr<LoadedCapture> capture;
    juce::String captureData;
    juce::String error;
    juce::String path;
    bool currentFileGone = false;
};

// A capture's text compressed for the saved state, tagged as it was asked for.
struct EncodedText
{
    juce::uint64 tag = 0;
    juce::String data;
};

// Reads captures on a background thread ("Capture loader", low priority), so
// neither the message thread nor the audio thread waits for a file, a model
// build, a warm-up or a loudness estimate.
//
// One request slot and one result slot, both under `lock`: a new request
// replaces one the thread has not taken, and only the result of the newest
// request is ever published (serial numbers tell), so quick clicks through
// captures end on the last one. supersedeRequests makes every request so far
// stale at once (a restored project replaces whatever was asked for before
// it). A capture is deleted by whoever discards it: the loader thread for
// stale results, the caller of requestLoad, supersedeRequests or the
// destructor for results never taken.
//
// Beside reads, the thread compresses a capture's text for the saved state
// when the slot holds one without it (a capture restored from its file, built
// on the host's thread): one job slot and one result slot, also under `lock`.
// A newer job or cancelEncoding replaces a job (serial numbers tell, as for
// reads); reads come first: a job under way gives way to a waiting request
// and starts again after it.
//
// Nothing escapes the thread: a read that throws becomes an error result and
// the thread serves the next request. Destruction stops the thread
// cooperatively, never by force (a thread ended inside a read would leave its
// locks and allocations behind): it raises the stop request that reading
// checks as it goes (nam::ScopedStopFlag), so a read ends within one step of
// its work, and waits for the thread to end.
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
    // The same for the capture `steps` places from `from` in its folder
    // (neighbourCapture); nothing is read when that is `current`.
    void requestStep (const juce::String& from, int steps, const juce::String& current, double hostRate);

    // The published result, once; empty when there is none.
    std::optional<LoadResult> takeResult();

    // Any thread but the loader's: every request made so far is stale. A
    // waiting request is dropped, an untaken result deleted here, and a read
    // under way is deleted on the loader thread when it ends.
    void supersedeRequests();

    // A request is waiting or being read, and it is not stale. Never idle
    // while a result of the newest request is still to be published.
    bool isBusy() const;

    // Any thread but the loader's: compresses the text (Compression::smallest)
    // for the saved state, replacing an earlier job and its untaken result.
    void requestEncoding (const juce::String& text, juce::uint64 tag);
    // Drops the job and its untaken result.
    void cancelEncoding();
    // The finished compression, once; empty when there is none.
    std::optional<EncodedText> takeEncoded();

private:
    struct EncodingJob
    {
        juce::String text;
        juce::uint64 tag = 0;
        int serial = 0;
    };

    void run() override;
    void request (LoadRequest);
    LoadResult serve (const LoadRequest&) noexcept;
    LoadResult read (const LoadRequest&, const juce::String& path) noexcept;
    void publish (const LoadRequest&, LoadResult) noexcept;
    void encode (const EncodingJob&) noexcept;

    const ReadFunction readCapture;

    mutable juce::CriticalSection lock; // guards the slots below and the publish decisions
    std::optional<LoadRequest> pending;
    std::optional<LoadResult> result;
    std::atomic<int> latestSerial { 0 }; // written under lock; read by the thread to judge staleness
    std::atomic<int> busy { 0 };         // 1 while the thread reads a request
    int servingSerial = 0;               // the serial of the request being read (under lock)
    std::optional<EncodingJob> encoding; // the compression asked for and not finished
    std::optional<EncodedText> encoded;  // its result, not yet taken
    int encodingSerial = 0;              // counts jobs and cancels (under lock)
    juce::WaitableEvent wake;            // auto-reset: a request is waiting
    std::atomic<bool> stopRequested { false }; // the loader thread's stop request while reading
};
} // namespace olnam
