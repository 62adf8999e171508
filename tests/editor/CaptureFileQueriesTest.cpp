// A capture whose folder sits on a file system that stops answering (a stalled
// network share): the window's tick, the host's save and the processor's timer
// step go on at once, because no file-system call runs on the message thread
// or under the capture slot's lock.

#include "KeltoEditorFixture.h"
#include "KeltoEditorInspector.h"
#include "support/CaptureDocuments.h"
#include "support/CaptureLoading.h"
#include "support/SavedState.h"
#include "support/WavFixture.h"

#include "capture/CaptureData.h"
#include "capture/CaptureFiles.h"
#include "processor/parameters/ParameterIds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
// Holds every stat and listing of paths under one folder while it is blocked.
class StalledFolder
{
public:
    explicit StalledFolder (juce::String folderPath) : prefix (std::move (folderPath))
    {
        olnam::setFileQueryProbeForTesting ([this] (const juce::String& path) { query (path); });
    }
    ~StalledFolder()
    {
        release();
        olnam::setFileQueryProbeForTesting ({});
    }

    void block()
    {
        const std::lock_guard<std::mutex> l (mutex);
        blocked = true;
    }

    void release()
    {
        const std::lock_guard<std::mutex> l (mutex);
        blocked = false;
        changed.notify_all();
    }

    // Waits until a query is held (false after 20 s).
    bool waitUntilHolding()
    {
        std::unique_lock<std::mutex> l (mutex);
        return changed.wait_for (l, std::chrono::seconds (20), [this] { return holding > 0; });
    }

    bool isHolding()
    {
        const std::lock_guard<std::mutex> l (mutex);
        return holding > 0;
    }

private:
    void query (const juce::String& path)
    {
        if (! path.startsWith (prefix))
            return;
        std::unique_lock<std::mutex> l (mutex);
        ++holding;
        changed.notify_all();
        changed.wait (l, [this] { return ! blocked; });
        --holding;
    }

    const juce::String prefix;
    std::mutex mutex;
    std::condition_variable changed;
    bool blocked = false;
    int holding = 0;
};

// Releases the folder if the calls under test have not returned after 20 s,
// so a fault fails the test instead of hanging it.
class Watchdog
{
public:
    explicit Watchdog (StalledFolder& f)
        : thread ([this, &f] {
              std::unique_lock<std::mutex> l (mutex);
              if (! changed.wait_for (l, std::chrono::seconds (20), [this] { return done; }))
              {
                  fired = true;
                  f.release();
              }
          })
    {
    }
    ~Watchdog() { finish(); }

    // The calls returned; true when they did so on their own.
    bool finish()
    {
        {
            const std::lock_guard<std::mutex> l (mutex);
            done = true;
            changed.notify_all();
        }
        if (thread.joinable())
            thread.join();
        return ! fired;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false, fired = false;
    std::thread thread;
};

class StalledCaptureFolderTest : public editortest::KeltoEditorTest
{
protected:
    CaptureSlot& slot() { return processor.getCaptureSlot(); }

    // Each file a capture of its own (another gain).
    juce::File writeCapture (const juce::String& name)
    {
        const auto file = folder.file (name);
        EXPECT_TRUE (file.replaceWithText (sumira_test::linearCapture ({ 0.1f * (float) ++written }).dump()));
        return file;
    }

    // What the window and the host do meanwhile: ticks, a save, the processor's timer step.
    void tickSaveAndPoll()
    {
        tick (5);
        [[maybe_unused]] const auto saved = testsupport::savedState (processor);
        slot().pollLoader();
    }

    testsupport::TempFolder folder;
    int written = 0;
};
} // namespace

TEST_F (StalledCaptureFolderTest, StepsAndRestoresWaitingOnTheFolderHoldUpNeitherTheWindowNorTheSave)
{
    writeCapture ("A.nam");
    writeCapture ("B.nam");
    const auto restored = writeCapture ("C.nam");
    set (ParamID::amp, 4.0f); // CAPTURE: the row with the caption and the buttons
    slot().requestLoad (folder.file ("A.nam").getFullPathName());
    ASSERT_TRUE (sumira_test::finishLoading (slot()));
    tick();
    ASSERT_TRUE (parts->captureNextButton().isEnabled());

    StalledFolder stalled (folder.folder.getFullPathName());
    {
        // Next: the folder is listed on the loader thread, which waits on it.
        stalled.block();
        Watchdog watchdog (stalled);
        parts->captureNextButton().onClick();
        ASSERT_TRUE (stalled.waitUntilHolding());
        tickSaveAndPoll();
        EXPECT_TRUE (stalled.isHolding()) << "returned while the folder was still stalled";
        EXPECT_EQ (parts->captureCaption().infoText(), "Loading...");
        EXPECT_TRUE (watchdog.finish()) << "the window or the save waited on the folder";
        stalled.release();
        ASSERT_TRUE (sumira_test::finishLoading (slot()));
        EXPECT_EQ (slot().displayName(), "B");
    }
    {
        // A project restored on the host's thread: the restore looks for its
        // capture's file, and waits.
        juce::ValueTree project ("KELTO");
        project.setProperty ("namPath", restored.getFullPathName(), nullptr);
        project.setProperty ("namData", olnam::encodeCaptureData (restored.loadFileAsString()), nullptr);
        stalled.block();
        Watchdog watchdog (stalled);
        std::thread host ([&] { slot().restoreState (project); });
        const auto holding = stalled.waitUntilHolding();
        if (holding)
            tickSaveAndPoll();
        EXPECT_TRUE (holding && stalled.isHolding()) << "returned while the folder was still stalled";
        EXPECT_TRUE (watchdog.finish()) << "the window or the save waited on the folder";
        stalled.release();
        host.join();
        EXPECT_EQ (slot().displayName(), "C");
        EXPECT_TRUE (slot().hasCaptureFile());
    }
}
