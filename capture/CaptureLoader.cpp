#include "capture/CaptureLoader.h"

#include "capture/CaptureData.h"
#include "capture/CaptureFiles.h"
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
    // The stop request first, so a read under way ends at its next check; the
    // exit flag and the wake end an idle wait at once. Then the thread is
    // joined: its work is bounded by those checks, and nothing it touches
    // may go before it has ended.
    stopRequested = true;
    signalThreadShouldExit();
    wake.signal();
    waitForThreadToExit (-1);
}

void Loader::requestLoad (const juce::String& path, double hostRate)
{
    request ({ path, 0, {}, hostRate, 0 });
}

void Loader::requestStep (const juce::String& from, int steps, const juce::String& current, double hostRate)
{
    request ({ from, steps, current, hostRate, 0 });
}

void Loader::request (LoadRequest next)
{
    std::optional<LoadResult> untaken;
    {
        const juce::ScopedLock sl (lock);
        next.serial = latestSerial.load() + 1;
        latestSerial = next.serial;
        pending = std::move (next);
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

        publish (*request, serve (*request));
    }
}

LoadResult Loader::serve (const LoadRequest& request) noexcept
{
    if (request.steps == 0)
        return read (request.path, request.hostRate);

    LoadResult nothing;
    try
    {
        // From the file asked for last, or, when that one is not there (a
        // load that failed), from the current capture's file.
        auto from = request.path;
        if (! isRegularFile (from))
            from = request.current;
        if (! isRegularFile (from))
        {
            nothing.currentFileGone = true;
            return nothing;
        }

        const auto target = neighbourCapture (juce::File (from), request.steps);
        if (target.isNotEmpty() && ! isSamePath (target, request.current))
            return nam::stop_requested() ? LoadResult {} : read (target, request.hostRate);
    }
    catch (...)
    {
    }
    return nothing;
}

LoadResult Loader::read (const juce::String& path, double hostRate) noexcept
{
    LoadResult outcome;
    try
    {
        outcome.capture = readCapture (path, hostRate, outcome.error);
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
    outcome.path = path;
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
