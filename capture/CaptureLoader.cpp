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

void Loader::supersedeRequests()
{
    std::optional<LoadResult> untaken;
    {
        const juce::ScopedLock sl (lock);
        // A serial no request carries: the read under way, if any, is stale.
        latestSerial = latestSerial.load() + 1;
        pending.reset();
        untaken = std::exchange (result, std::nullopt);
    }
    // `untaken` is deleted here, outside the lock.
}

std::optional<LoadResult> Loader::takeResult()
{
    const juce::ScopedLock sl (lock);
    return std::exchange (result, std::nullopt);
}

bool Loader::isBusy() const
{
    const juce::ScopedLock sl (lock);
    return pending.has_value() || (busy.load() != 0 && servingSerial == latestSerial.load());
}

void Loader::requestEncoding (const juce::String& text, juce::uint64 tag)
{
    {
        const juce::ScopedLock sl (lock);
        encoding = EncodingJob { text, tag, ++encodingSerial };
        encoded.reset();
    }
    wake.signal();
}

void Loader::cancelEncoding()
{
    const juce::ScopedLock sl (lock);
    ++encodingSerial;
    encoding.reset();
    encoded.reset();
}

std::optional<EncodedText> Loader::takeEncoded()
{
    const juce::ScopedLock sl (lock);
    return std::exchange (encoded, std::nullopt);
}

void Loader::run()
{
    const nam::ScopedStopFlag stopFlag (stopRequested);

    while (! threadShouldExit())
    {
        std::optional<LoadRequest> request;
        std::optional<EncodingJob> job;
        {
            const juce::ScopedLock sl (lock);
            if (pending.has_value())
            {
                request = std::exchange (pending, std::nullopt);
                servingSerial = request->serial;
                busy = 1;
            }
            else
            {
                // Left in its slot until done, so a job that gives way to a read is taken up again.
                job = encoding;
            }
        }

        if (request.has_value())
            publish (*request, serve (*request));
        else if (job.has_value())
            encode (*job);
        else
            wake.wait (idleWaitMs);
    }
}

void Loader::encode (const EncodingJob& job) noexcept
{
    // Given up at once for a request (reads come first) or a newer job.
    const auto givesWay = [this, &job] {
        const juce::ScopedLock sl (lock);
        return pending.has_value() || encodingSerial != job.serial;
    };
    juce::String data;
    try
    {
        data = encodeCaptureData (job.text, Compression::smallest, givesWay);
    }
    catch (...)
    {
    }

    const juce::ScopedLock sl (lock);
    if (encodingSerial != job.serial || nam::stop_requested())
        return;
    if (data.isNotEmpty())
        encoded = EncodedText { job.tag, data };
    // Done, or failed (out of memory): either way not tried again. A job that
    // gave way to a request stays for the next round.
    if (data.isNotEmpty() || ! pending.has_value())
        encoding.reset();
}

LoadResult Loader::serve (const LoadRequest& request) noexcept
{
    if (request.steps == 0)
        return read (request, request.path);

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
            return nam::stop_requested() ? LoadResult {} : read (request, target);
    }
    catch (...)
    {
    }
    return nothing;
}

LoadResult Loader::read (const LoadRequest& request, const juce::String& path) noexcept
{
    LoadResult outcome;
    try
    {
        outcome.capture = readCapture (path, request.hostRate, outcome.error);
        // Not compressed for a request already stale: its capture is deleted unseen.
        const auto stale = [this, &request] { return latestSerial.load() != request.serial; };
        if (outcome.capture != nullptr)
            outcome.captureData = encodeCaptureData (outcome.capture->captureText, Compression::smallest, stale);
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
