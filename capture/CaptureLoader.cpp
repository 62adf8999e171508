#include "capture/CaptureLoader.h"

#include "capture/CaptureData.h"
#include "capture/CaptureReader.h"
#include "capture/UntrustedText.h"

namespace olnam
{
namespace
{
// How long the idle thread sleeps before it looks at its exit flag again.
constexpr int idleWaitMs = 200;
} // namespace

Loader::Loader (ReadFunction read)
    : juce::Thread ("Capture loader"),
      readCapture (read ? std::move (read) : ReadFunction (loadCaptureFile))
{
    startThread (juce::Thread::Priority::low);
}

Loader::~Loader()
{
    // No forced end: a thread killed inside a read would leave its locks and
    // allocations behind. The read sees the stop request within one block of
    // its warm-up or estimate.
    stopRequested = true;
    signalThreadShouldExit();
    wake.signal();
    waitForThreadToExit (-1);
}

void Loader::requestLoad (const juce::String& path, double hostRate)
{
    std::optional<LoadResult> untaken;
    {
        const juce::ScopedLock sl (lock);
        const int serial = latestSerial.load() + 1;
        latestSerial = serial;
        pending = LoadRequest { path, hostRate, serial };
        untaken = std::exchange (result, std::nullopt);
    }
    wake.signal();
    // `untaken` (a result of an older request) is deleted here, outside the lock.
}

std::optional<LoadResult> Loader::takeResult()
{
    const juce::ScopedLock sl (lock);
    return std::exchange (result, std::nullopt);
}

bool Loader::isBusy() const
{
    const juce::ScopedLock sl (lock);
    return pending.has_value() || busy.load() != 0;
}

void Loader::run()
{
    const nam::ScopedStopFlag stopFlag (stopRequested);

    while (! threadShouldExit())
    {
        std::optional<LoadRequest> request;
        {
            const juce::ScopedLock sl (lock);
            if (pending.has_value())
            {
                request = std::exchange (pending, std::nullopt);
                busy = 1;
            }
        }

        if (! request.has_value())
        {
            wake.wait (idleWaitMs);
            continue;
        }

        publish (*request, read (*request));
    }
}

LoadResult Loader::read (const LoadRequest& request) noexcept
{
    LoadResult outcome;
    try
    {
        outcome.capture = readCapture (request.path, request.hostRate, outcome.error);
        if (outcome.capture != nullptr)
            outcome.captureData = encodeCaptureData (outcome.capture->captureText);
    }
    catch (const std::exception& e)
    {
        outcome = {};
        outcome.error = "Couldn't read the capture: " + textFromUtf8 (e.what());
    }
    catch (...)
    {
        outcome = {};
        outcome.error = "Couldn't read the capture";
    }
    return outcome;
}

void Loader::publish (const LoadRequest& request, LoadResult outcome) noexcept
{
    // A read abandoned for the destructor is nobody's result.
    const bool stopped = stopRequested.load();
    std::optional<LoadResult> discarded;
    {
        const juce::ScopedLock sl (lock);
        if (! stopped && latestSerial.load() == request.serial)
        {
            discarded = std::exchange (result, std::move (outcome));
        }
        else
        {
            discarded = std::move (outcome);
        }
        busy = 0;
    }
    // A stale capture (a newer request exists) is deleted here, on this thread, outside the lock.
}
} // namespace olnam
