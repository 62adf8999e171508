#include "CaptureTestSupport.h"
#include "capture/CaptureData.h"
#include "capture/CaptureLoader.h"
#include "capture/CaptureReader.h"
#include "support/LargestCapture.h"

#include <chrono>
#include <random>
#include <thread>

using namespace capturetest;

namespace
{
using Clock = std::chrono::steady_clock;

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

TEST (CaptureLoader, SupersededRequestsAreDroppedWhereverTheyAreAndTheNextIsServed)
{
    ScriptedReads reads;
    olnam::Loader loader (reads.function());
    const auto thisThread = std::this_thread::get_id();

    struct Case
    {
        const char* what;
        std::function<void()> before; // leaves the requests where the case says
        std::vector<juce::String> stale;
        bool freedHere; // an untaken result is deleted by the caller, a read by the loader thread
    };
    const Case cases[] = {
        { "a result not taken",
          [&] {
              loader.requestLoad ("untaken", 48000.0);
              ASSERT_TRUE (waitUntil ([&] { return ! loader.isBusy(); }));
          },
          { "untaken" }, true },
        { "a read under way",
          [&] {
              loader.requestLoad ("hold reading", 48000.0);
              reads.waitUntilHolding ("hold reading");
          },
          { "hold reading" }, false },
        { "a request waiting behind a read",
          [&] {
              loader.requestLoad ("hold first", 48000.0);
              reads.waitUntilHolding ("hold first");
              loader.requestLoad ("waiting", 48000.0);
          },
          { "hold first" }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.before();
        loader.supersedeRequests();
        // Nothing left to wait for, though a stale read may still run.
        EXPECT_FALSE (loader.isBusy());
        EXPECT_FALSE (loader.takeResult().has_value());

        for (const auto& path : c.stale)
        {
            reads.release (path);
            ASSERT_TRUE (waitUntil ([&] { return reads.freedOn (path).has_value(); }));
            EXPECT_EQ (*reads.freedOn (path) == thisThread, c.freedHere);
        }
        EXPECT_FALSE (loader.takeResult().has_value());

        // A request made afterwards is served as usual.
        const juce::String after = juce::String ("after ") + c.what;
        loader.requestLoad (after, 44100.0);
        ASSERT_TRUE (waitUntil ([&] { return ! loader.isBusy(); }));
        const auto result = loader.takeResult();
        ASSERT_TRUE (result.has_value() && result->capture != nullptr);
        EXPECT_EQ (result->capture->path, after);
        EXPECT_EQ (reads.reads().back(), after);
    }
    // The request that waited was never read.
    const auto all = reads.reads();
    EXPECT_EQ (std::count (all.begin(), all.end(), "waiting"), 0);
}

TEST (CaptureLoader, CompressesATextForTheSavedStateAfterAnyWaitingReads)
{
    ScriptedReads reads;
    olnam::Loader loader (reads.function());
    // Large enough to be compressed in many pieces.
    const juce::String text (sumira_test::linearCapture (sumira_test::random_values (200000, 9)).dump());
    ASSERT_GT (text.getNumBytesAsUTF8(), 1u << 20);

    // Reads come first: asked for while the thread is busy with one, the
    // compression waits behind the next.
    loader.requestLoad ("hold first", 48000.0);
    reads.waitUntilHolding ("hold first");
    loader.requestEncoding ("an old text", 1);
    loader.requestEncoding (text, 2); // replaces the first job
    loader.requestLoad ("second", 48000.0);
    reads.release ("hold first");

    std::optional<olnam::EncodedText> encoded;
    ASSERT_TRUE (waitUntil ([&] { return (encoded = loader.takeEncoded()).has_value(); }));
    EXPECT_EQ (reads.reads(), (std::vector<juce::String> { "hold first", "second" }));
    EXPECT_EQ (encoded->tag, 2u);
    EXPECT_EQ (encoded->data, olnam::encodeCaptureData (text));
    EXPECT_FALSE (loader.takeEncoded().has_value()) << "once";

    // A read asked for while it compresses, wherever it has got to, is served,
    // and the compression is still whole.
    loader.requestEncoding (text, 3);
    loader.requestLoad ("during", 48000.0);
    ASSERT_TRUE (waitUntil ([&] { return (encoded = loader.takeEncoded()).has_value(); }));
    ASSERT_TRUE (waitUntil ([&] { return ! loader.isBusy(); }));
    EXPECT_EQ (reads.reads().back(), "during");
    EXPECT_EQ (encoded->tag, 3u);
    EXPECT_EQ (olnam::decodeCaptureData (encoded->data), text);

    // A cancelled job gives nothing, whether or not it had begun.
    loader.requestEncoding (text, 4);
    loader.cancelEncoding();
    loader.requestLoad ("after the cancel", 48000.0);
    ASSERT_TRUE (waitUntil ([&] { return ! loader.isBusy(); }));
    EXPECT_FALSE (loader.takeEncoded().has_value());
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
