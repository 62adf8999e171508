#include "CaptureTestSupport.h"
#include "capture/CaptureData.h"
#include "capture/CaptureLoader.h"
#include "capture/CaptureReader.h"
#include "support/LargestCapture.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

using namespace capturetest;

namespace
{
using Clock = std::chrono::steady_clock;

// Reads scripted by path, recording what was read and where each capture was
// freed. A path starting with "hold" blocks until released; "throws" and "throws anything" throw;
// "missing..." fails; any other path loads a capture named by its path.
class ScriptedReads
{
public:
    olnam::Loader::ReadFunction function()
    {
        return [this] (const juce::String& path, double rate, juce::String& error) { return read (path, rate, error); };
    }

    void waitUntilHolding (const juce::String& path)
    {
        std::unique_lock<std::mutex> l (mutex);
        changed.wait (l, [&] { return holding.count (path) > 0; });
    }

    void release (const juce::String& path)
    {
        const std::lock_guard<std::mutex> l (mutex);
        released.insert (path);
        changed.notify_all();
    }

    std::vector<juce::String> reads() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return readPaths;
    }

    // The thread that freed the capture read from this path, if it is gone.
    std::optional<std::thread::id> freedOn (const juce::String& path) const
    {
        const std::lock_guard<std::mutex> l (mutex);
        const auto found = freed.find (path);
        return found != freed.end() ? std::optional (found->second) : std::nullopt;
    }

    int made() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return madeCount;
    }

    int freedCount() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return (int) freedTotal;
    }

private:
    std::unique_ptr<olnam::LoadedCapture> read (const juce::String& path, double rate, juce::String& error)
    {
        {
            std::unique_lock<std::mutex> l (mutex);
            readPaths.push_back (path);
            if (path.startsWith ("hold"))
            {
                holding.insert (path);
                changed.notify_all();
                changed.wait (l, [&] { return released.count (path) > 0; });
            }
        }
        if (path == "throws")
            throw std::runtime_error ("boom");
        if (path == "throws anything")
            throw 42;
        if (path.startsWith ("missing"))
        {
            error = "File not found";
            return nullptr;
        }

        {
            const std::lock_guard<std::mutex> l (mutex);
            ++madeCount;
        }
        auto model = std::make_unique<ScriptedModel> (gainOf (1.0), [this, path] {
            const std::lock_guard<std::mutex> l (mutex);
            freed[path] = std::this_thread::get_id();
            ++freedTotal;
        });
        auto capture = makeCapture (std::move (model), rate);
        capture->path = path;
        capture->captureText = "{\"path\": \"" + path + "\"}";
        return capture;
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::set<juce::String> holding, released;
    std::vector<juce::String> readPaths;
    std::map<juce::String, std::thread::id> freed;
    int madeCount = 0;
    std::size_t freedTotal = 0;
};

bool waitUntil (const std::function<bool()>& condition, double seconds = 10.0)
{
    const auto deadline = Clock::now() + std::chrono::duration<double> (seconds);
    while (! condition())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}
} // namespace

TEST (CaptureLoader, RequestsMadeDuringALoadLeaveOnlyTheLastToBeRead)
{
    ScriptedReads reads;
    olnam::Loader loader (reads.function());

    loader.requestLoad ("hold running", 48000.0);
    reads.waitUntilHolding ("hold running");
    for (const auto* path : { "first", "second", "hold third" })
        loader.requestLoad (path, 44100.0);
    EXPECT_TRUE (loader.isBusy());
    reads.release ("hold running");

    // The load that was running finished and was thrown away on the loader
    // thread, never published; of the three requests only the last runs.
    reads.waitUntilHolding ("hold third");
    EXPECT_FALSE (loader.takeResult().has_value());
    EXPECT_TRUE (loader.isBusy());
    const auto freedOn = reads.freedOn ("hold running");
    ASSERT_TRUE (freedOn.has_value());
    EXPECT_NE (*freedOn, std::this_thread::get_id());
    reads.release ("hold third");

    ASSERT_TRUE (waitUntil ([&] { return ! loader.isBusy(); }));
    EXPECT_EQ (reads.reads(), (std::vector<juce::String> { "hold running", "hold third" }));
    auto result = loader.takeResult();
    ASSERT_TRUE (result.has_value());
    ASSERT_NE (result->capture, nullptr);
    EXPECT_EQ (result->capture->path, "hold third");
    EXPECT_EQ (result->capture->preparedRate, 44100.0);
    EXPECT_EQ (result->captureData, olnam::encodeCaptureData (result->capture->captureText));
    EXPECT_EQ (result->error, "");
    // Exactly once.
    EXPECT_FALSE (loader.takeResult().has_value());
    EXPECT_FALSE (loader.isBusy());
}

TEST (CaptureLoader, AResultNotTakenIsDeletedByTheNextRequest)
{
    ScriptedReads reads;
    olnam::Loader loader (reads.function());
    loader.requestLoad ("untaken", 48000.0);
    ASSERT_TRUE (waitUntil ([&] { return ! loader.isBusy(); }));
    ASSERT_FALSE (reads.freedOn ("untaken").has_value());

    loader.requestLoad ("next", 48000.0);
    EXPECT_EQ (reads.freedOn ("untaken"), std::optional (std::this_thread::get_id()));

    ASSERT_TRUE (waitUntil ([&] { return ! loader.isBusy(); }));
    const auto result = loader.takeResult();
    ASSERT_TRUE (result.has_value() && result->capture != nullptr);
    EXPECT_EQ (result->capture->path, "next");
}

TEST (CaptureLoader, FailuresAreResultsAndTheLoaderKeepsServing)
{
    ScriptedReads reads;
    olnam::Loader loader (reads.function());

    struct Case
    {
        const char* path;
        const char* error; // null: loads
    };
    const Case cases[] = {
        { "missing.nam", "File not found" },
        { "throws", "Couldn't read the capture: boom" },
        { "throws anything", "Couldn't read the capture" },
        { "loads after all that", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        loader.requestLoad (c.path, 48000.0);
        std::optional<olnam::LoadResult> result;
        ASSERT_TRUE (waitUntil ([&] { return (result = loader.takeResult()).has_value(); }));
        EXPECT_FALSE (loader.isBusy());
        if (c.error != nullptr)
        {
            EXPECT_EQ (result->capture, nullptr);
            EXPECT_EQ (result->captureData, "");
            EXPECT_EQ (result->error, c.error);
        }
        else
        {
            ASSERT_NE (result->capture, nullptr);
            EXPECT_EQ (result->capture->path, c.path);
            EXPECT_EQ (result->error, "");
        }
    }
}

TEST (CaptureLoader, ManyQuickRequestsEndOnTheLastAndFreeEveryCapture)
{
    // The message thread asks, takes and polls while the loader reads: the
    // last request is what comes out, and every capture is freed once.
    ScriptedReads reads;
    {
        olnam::Loader loader (reads.function());
        std::mt19937 random (5);
        for (int i = 0; i < 300; ++i)
        {
            loader.requestLoad ("capture " + juce::String (i), 48000.0);
            if (random() % 3 == 0)
                loader.takeResult();
            if (random() % 5 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (random() % 500));
        }
        loader.requestLoad ("last", 48000.0);
        ASSERT_TRUE (waitUntil ([&] { return ! loader.isBusy(); }));
        const auto result = loader.takeResult();
        ASSERT_TRUE (result.has_value() && result->capture != nullptr);
        EXPECT_EQ (result->capture->path, "last");
    }
    EXPECT_EQ (reads.freedCount(), reads.made());
}

TEST (CaptureLoader, DestroyingItStopsTheReadUnderWayAndEndsItsThread)
{
    // What the test asserts is what happened: the thread ended, and a read
    // under way saw the stop request and gave nothing. The time it takes is a
    // benchmark's figure (CaptureLoaderBench: about half a second, some 7 s
    // under ThreadSanitizer); the bound here lies far above it on any machine,
    // loaded and under sanitizers, and catches only a read that runs to its end.
    constexpr double hangSeconds = 120.0;
    {
        auto loader = std::make_unique<olnam::Loader>();
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const auto start = Clock::now();
        loader.reset();
        EXPECT_LT (secondsSince (start), hangSeconds) << "idle";
    }

    // The largest file a capture may be, destroyed as soon as its read has begun.
    struct Read
    {
        std::atomic<bool> begun { false }, ended { false }, stopSeen { false }, gaveCapture { false };
    } read;
    ScratchFolder scratch;
    const auto path = scratch.write ("largest.nam", sumira_test::largestCaptureText());
    auto loader = std::make_unique<olnam::Loader> ([&read] (const juce::String& file, double rate, juce::String& error) {
        read.begun = true;
        auto capture = olnam::loadCaptureFile (file, rate, error);
        read.stopSeen = nam::stop_requested();
        read.gaveCapture = capture != nullptr;
        read.ended = true;
        return capture;
    });
    loader->requestLoad (path, 48000.0);
    ASSERT_TRUE (waitUntil ([&] { return read.begun.load(); }));
    const auto start = Clock::now();
    loader.reset();
    EXPECT_LT (secondsSince (start), hangSeconds) << "during the read";
    EXPECT_TRUE (read.ended) << "the thread ended with its read";
    EXPECT_TRUE (read.stopSeen);
    EXPECT_FALSE (read.gaveCapture);
}
