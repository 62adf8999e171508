#include "CaptureTestSupport.h"
#include "capture/CaptureData.h"
#include "capture/CaptureFiles.h"
#include "capture/CaptureReader.h"
#include "capture/ResamplerMath.h"
#include "capture/SettingsStore.h"
#include "support/CraftedCaptureStates.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace capturetest;
using namespace sumira_test;
using nlohmann::json;

namespace
{
constexpr double rate = 48000.0;
const char* const propertySuffixes[] = { "Path", "Name", "Data", "Loudness" };

// The processor's player and slot, prepared as prepareToPlay leaves them.
struct Rig
{
    explicit Rig (double hostRate = rate, olnam::Loader::ReadFunction read = {})
        : slot (player, "nam", std::move (read))
    {
        player.prepare (hostRate, 256);
        slot.setHostRate (hostRate);
        slot.onCaptureLoaded = [this] (const olnam::CaptureInfo& info) { notified.push_back (info.displayName); };
    }

    // The user chooses a file; the timer installs it.
    void load (const juce::String& path)
    {
        slot.requestLoad (path);
        EXPECT_TRUE (slot.isLoading());
        EXPECT_TRUE (finishLoading (slot));
    }

    juce::String currentName() const
    {
        const auto info = slot.currentInfo();
        return info.has_value() ? info->displayName : juce::String ("(none)");
    }

    // What the audio thread plays once the hand-over is done.
    bool playsACapture()
    {
        for (int round = 0; round < 3; ++round)
        {
            play (player, std::vector<float> (4096, 0.0f), 256);
            slot.pollLoader();
        }
        return player.hasCapture.load();
    }

    CapturePlayer player;
    CaptureSlot slot;
    std::vector<juce::String> notified;
};

// A capture file: an identity (times `gain`) with a name and a gear type.
json namedCapture (const std::string& name, float gain = 1.0f, const std::string& gearType = "amp")
{
    auto document = linearCapture ({ gain });
    document["metadata"] = { { "name", name }, { "gear_type", gearType } };
    return document;
}

// The four capture properties, as the saved state would hold them.
juce::ValueTree state (const juce::var& path, const juce::var& name, const juce::var& data, const juce::var& loudness)
{
    juce::ValueTree tree ("KELTO");
    const juce::var values[] = { path, name, data, loudness };
    for (int i = 0; i < 4; ++i)
        if (! values[i].isVoid())
            tree.setProperty (juce::String ("nam") + propertySuffixes[i], values[i], nullptr);
    return tree;
}

juce::ValueTree saved (CaptureSlot& slot)
{
    juce::ValueTree tree ("KELTO");
    tree.setProperty ("namData", "left over from before", nullptr);
    slot.writeState (tree);
    return tree;
}

// The data is compared as saved, or, where it may have been compressed either
// way (by the loader, or quickly by a save that came first), as the text it holds.
enum class Data
{
    asSaved,
    asText
};

void expectSameCaptureProperties (const juce::ValueTree& actual, const juce::ValueTree& expected,
                                  Data data = Data::asSaved)
{
    for (const auto* suffix : propertySuffixes)
    {
        const juce::Identifier id (juce::String ("nam") + suffix);
        const auto value = [&] (const juce::ValueTree& tree) {
            const auto saved = tree.getProperty (id).toString();
            return data == Data::asText && id.toString() == "namData" ? olnam::decodeCaptureData (saved) : saved;
        };
        EXPECT_EQ (actual.hasProperty (id), expected.hasProperty (id)) << suffix;
        EXPECT_EQ (value (actual), value (expected)) << suffix;
    }
}
} // namespace

TEST (CaptureSlot, AFailedLoadKeepsTheCaptureAndShowsItsErrorUntilTheNextLoad)
{
    ScratchFolder scratch;
    const auto clean = scratch.write ("Clean.nam", namedCapture ("Clean amp", 0.5f));
    const auto broken = scratch.write ("Broken.nam", std::string ("{ not json"));
    const auto other = scratch.write ("Other.nam", namedCapture ("Other amp"));
    Rig rig;

    struct Step
    {
        const char* what;
        juce::String path;
        juce::String playing; // the capture playing afterwards
        bool failed;
    };
    const Step steps[] = {
        { "a capture", clean, "Clean", false },
        { "a missing file", scratch.file ("Gone.nam").getFullPathName(), "Clean", true },
        { "not a capture", broken, "Clean", true },
        { "another capture", other, "Other", false },
    };
    std::vector<juce::String> expectedNotes;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        juce::String error;
        olnam::loadCaptureFile (step.path, rate, error);

        rig.load (step.path);
        EXPECT_EQ (rig.slot.errorText(), step.failed ? error : juce::String());
        EXPECT_EQ (rig.currentName(), step.playing);
        EXPECT_EQ (rig.slot.displayName(), step.playing);
        EXPECT_TRUE (rig.slot.hasCaptureFile());
        EXPECT_TRUE (rig.slot.description().contains ("Amp  |  48 kHz"));
        EXPECT_TRUE (rig.playsACapture());
        if (! step.failed)
            expectedNotes.push_back (step.playing);
        // Only loads the user asked for notify, once each.
        EXPECT_EQ (rig.notified, expectedNotes);
    }
}

TEST (CaptureSlot, SaysItHasFinishedLoadingOnlyOnceTheCaptureIsInstalled)
{
    // Polled without a pause, the slot's checks interleave with the loader
    // publishing its result at every point; it must never say it has finished
    // while the result still waits to be taken.
    ScratchFolder scratch;
    const juce::String paths[] = { scratch.write ("Left.nam", namedCapture ("Left")),
                                   scratch.write ("Right.nam", namedCapture ("Right")) };
    const juce::String names[] = { "Left", "Right" };
    Rig rig;
    for (int load = 0; load < 200; ++load)
    {
        SCOPED_TRACE (load);
        rig.slot.requestLoad (paths[load % 2]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        do
            rig.slot.pollLoader();
        while (rig.slot.isLoading() && std::chrono::steady_clock::now() < deadline);
        ASSERT_FALSE (rig.slot.isLoading());
        ASSERT_EQ (rig.currentName(), names[load % 2]);
    }
}

TEST (CaptureSlot, StepsThroughTheFolderBothWaysWithWrapAround)
{
    ScratchFolder scratch;
    for (const auto* name : { "Amp 10.nam", "Amp 2.nam", "Amp 1.nam", ".hidden.nam", "amp 3.NAM", "Elsewhere.json" })
        scratch.write (name, namedCapture (name));
    scratch.file ("Folder.nam").createDirectory();
    ASSERT_EQ (mkfifo (scratch.file ("Pipe.nam").getFullPathName().toRawUTF8(), 0600), 0);
    Rig rig;

    const auto step = [&rig] (int direction) {
        rig.slot.stepCapture (direction);
        EXPECT_TRUE (finishLoading (rig.slot));
        EXPECT_EQ (rig.slot.errorText(), "");
        return rig.currentName();
    };

    rig.load (scratch.file ("Amp 1.nam").getFullPathName());
    for (const auto* expected : { "Amp 2", "amp 3", "Amp 10", ".hidden", "Amp 1" })
        EXPECT_EQ (step (+1), expected);
    for (const auto* expected : { ".hidden", "Amp 10", "amp 3", "Amp 2", "Amp 1" })
        EXPECT_EQ (step (-1), expected);
    EXPECT_EQ (SettingsStore::instance().lastFolder(), scratch.folder.getFullPathName());

    // From a capture file that is not among the folder's ".nam" files: the first or the last.
    rig.load (scratch.file ("Elsewhere.json").getFullPathName());
    EXPECT_EQ (step (+1), ".hidden");
    rig.load (scratch.file ("Elsewhere.json").getFullPathName());
    EXPECT_EQ (step (-1), "Amp 10");

    // A folder with one capture, and one that vanished: nothing to step to.
    // The slot learns that the folder went when a step finds it gone.
    ScratchFolder single;
    rig.load (single.write ("Only.nam", namedCapture ("Only")));
    const auto notes = rig.notified.size();
    for (const bool vanished : { false, true })
    {
        SCOPED_TRACE (vanished ? "vanished" : "one capture");
        if (vanished)
            single.folder.deleteRecursively();
        EXPECT_TRUE (rig.slot.hasCaptureFile());
        for (const int direction : { -1, +1 })
        {
            rig.slot.stepCapture (direction);
            EXPECT_TRUE (finishLoading (rig.slot));
            EXPECT_EQ (rig.slot.errorText(), "");
            if (vanished)
                break;
        }
        EXPECT_EQ (rig.slot.hasCaptureFile(), ! vanished);
        EXPECT_EQ (rig.currentName(), "Only");
    }
    rig.slot.stepCapture (+1);
    EXPECT_FALSE (rig.slot.isLoading()) << "no capture file, no step";
    EXPECT_EQ (rig.notified.size(), notes);
}

TEST (CaptureSlot, QuickStepsMoveOneFileEachFromTheFileLastAskedFor)
{
    ScratchFolder scratch;
    for (const auto* name : { "A.nam", "B.nam", "C.nam", "D.nam", "E.nam" })
        scratch.write (name, namedCapture (name));

    // A read can be held at its start, as a slow disk would hold it.
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    int held = 0;
    const auto read = [&] (const juce::String& path, double hostRate, juce::String& error) {
        {
            std::unique_lock<std::mutex> l (mutex);
            ++held;
            changed.notify_all();
            changed.wait (l, [&] { return ! hold; });
            --held;
        }
        return olnam::loadCaptureFile (path, hostRate, error);
    };
    const auto setHold = [&] (bool on) {
        const std::lock_guard<std::mutex> l (mutex);
        hold = on;
        changed.notify_all();
    };
    Rig rig (rate, read);
    rig.load (scratch.file ("A.nam").getFullPathName());

    struct Case
    {
        const char* what;
        const char* loadFirst; // a file the user chose just before, if any
        std::vector<int> clicks;
        bool holdTheFirstRead; // the second click comes while the first step is being read
        const char* reached;
    };
    const Case cases[] = {
        { "two quick nexts", nullptr, { +1, +1 }, false, "C" },
        { "a next while the first is read", nullptr, { +1, +1 }, true, "E" },
        { "three quick nexts wrap around", nullptr, { +1, +1, +1 }, false, "C" },
        { "there and back", nullptr, { -1, -1, +1 }, false, "B" },
        { "a next right after choosing a file", "D.nam", { +1 }, false, "E" },
        { "two previous while the first is read", nullptr, { -1, -1 }, true, "C" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.loadFirst != nullptr)
            rig.slot.requestLoad (scratch.file (c.loadFirst).getFullPathName());
        for (size_t i = 0; i < c.clicks.size(); ++i)
        {
            if (i == 0 && c.holdTheFirstRead)
                setHold (true);
            rig.slot.stepCapture (c.clicks[i]);
            if (i == 0 && c.holdTheFirstRead)
            {
                std::unique_lock<std::mutex> l (mutex);
                changed.wait (l, [&] { return held > 0; });
            }
        }
        setHold (false);
        EXPECT_TRUE (finishLoading (rig.slot));
        EXPECT_EQ (rig.currentName(), c.reached);
        EXPECT_EQ (rig.slot.errorText(), "");
    }

    // A file that fails to load is stepped past: the next click goes on from it.
    ScratchFolder other;
    rig.load (other.write ("A.nam", namedCapture ("A")));
    other.write ("B.nam", std::string ("{ not json"));
    other.write ("C.nam", namedCapture ("C"));
    rig.slot.stepCapture (+1);
    EXPECT_TRUE (finishLoading (rig.slot));
    EXPECT_NE (rig.slot.errorText(), "");
    EXPECT_EQ (rig.currentName(), "A");
    rig.slot.stepCapture (+1);
    EXPECT_TRUE (finishLoading (rig.slot));
    EXPECT_EQ (rig.currentName(), "C");
    EXPECT_EQ (rig.slot.errorText(), "");
}

TEST (CaptureSlot, ANewHostRateRebuildsTheCaptureAtItsLoudness)
{
    ScratchFolder scratch;
    // A chain resamples, so at every host rate it measures a little differently;
    // the rebuild must keep the figure it was first measured at.
    const auto path = scratch.write ("Chain.nam", sequentialCapture (linearCapture ({ 0.3f }, std::nullopt), 44100.0));
    Rig rig;
    rig.load (path);
    ASSERT_TRUE (rig.slot.currentInfo().has_value());
    const double loudness = rig.slot.currentInfo()->playbackLoudness;
    const auto savedBefore = saved (rig.slot);

    struct Case
    {
        double rate;
        bool runsDirectly;
    };
    for (const auto& c : { Case { 48000.5, false }, Case { 44100.0, true }, Case { 96000.0, false } })
    {
        SCOPED_TRACE (c.rate);
        rig.player.prepare (c.rate, 256);
        rig.slot.setHostRate (c.rate);
        ASSERT_TRUE (rig.slot.currentInfo().has_value());
        EXPECT_EQ (rig.slot.currentInfo()->playbackLoudness, loudness);

        // It plays at the new rate with the latency of its resampler.
        EXPECT_TRUE (rig.playsACapture());
        const int expected = c.runsDirectly ? resamplerLatency (c.rate, 48000.0)
                                            : std::max (resamplerLatency (c.rate, 48000.0), resamplerLatency (c.rate, 44100.0));
        EXPECT_EQ (rig.player.latency.load(), expected);
        // The same capture, saved the same way; a rebuild is no user load.
        expectSameCaptureProperties (saved (rig.slot), savedBefore);
        EXPECT_EQ (rig.notified.size(), 1u);
    }
}

TEST (CaptureSlot, ACaptureRefusedAtANewRateIsBuiltAgainAtTheNext)
{
    // A response of 600 000 taps fits the limit at 48 kHz, not once resampled
    // to 96 kHz: the capture stays the slot's (named, saved, its error shown)
    // but plays nothing there, and is built again back at 48 kHz.
    std::vector<float> taps (600000, 0.0f);
    taps[0] = 1.0f;
    const auto project = state ({}, "Long", encodedCapture (linearCapture (taps, 48000.0).dump()), -18.0);
    Rig rig;
    rig.slot.restoreState (project);
    ASSERT_EQ (rig.currentName(), "Capture");
    ASSERT_TRUE (rig.playsACapture());
    const auto savedAt48k = saved (rig.slot);

    struct Step
    {
        double rate;
        bool plays;
    };
    for (const auto& step : { Step { 96000.0, false }, Step { 48000.0, true }, Step { 96000.0, false }, Step { 96000.0, false },
                              Step { 48000.0, true } })
    {
        SCOPED_TRACE (step.rate);
        rig.player.prepare (step.rate, 256);
        rig.slot.setHostRate (step.rate);
        EXPECT_EQ (rig.slot.errorText().isEmpty(), step.plays) << rig.slot.errorText();
        EXPECT_EQ (rig.currentName(), "Capture");
        EXPECT_EQ (rig.playsACapture(), step.plays);
        EXPECT_EQ (rig.player.latency.load(), resamplerLatency (step.rate, 48000.0));
        expectSameCaptureProperties (saved (rig.slot), savedAt48k);
    }
    EXPECT_TRUE (rig.notified.empty());
}

TEST (CaptureSlot, ARateChangeDuringALoadEndsPlayingTheNewCaptureAtTheNewRate)
{
    ScratchFolder scratch;
    const auto path = scratch.write ("Chain.nam", sequentialCapture (linearCapture ({ 1.0f }, std::nullopt), 48000.0));

    // The first read waits until the host has changed its rate.
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false, rateChanged = false;
    std::vector<double> readRates;
    const auto read = [&] (const juce::String& file, double hostRate, juce::String& error) {
        {
            std::unique_lock<std::mutex> l (mutex);
            readRates.push_back (hostRate);
            reading = true;
            changed.notify_all();
            changed.wait (l, [&] { return rateChanged; });
        }
        return olnam::loadCaptureFile (file, hostRate, error);
    };
    Rig rig (48000.0, read);

    rig.slot.requestLoad (path);
    {
        std::unique_lock<std::mutex> l (mutex);
        changed.wait (l, [&] { return reading; });
    }
    rig.player.prepare (44100.0, 256);
    rig.slot.setHostRate (44100.0);
    {
        const std::lock_guard<std::mutex> l (mutex);
        rateChanged = true;
        changed.notify_all();
    }

    ASSERT_TRUE (finishLoading (rig.slot));
    EXPECT_EQ (readRates, (std::vector<double> { 48000.0, 44100.0 }));
    EXPECT_EQ (rig.currentName(), "Chain");
    EXPECT_TRUE (rig.playsACapture());
    EXPECT_EQ (rig.player.latency.load(), resamplerLatency (44100.0, 48000.0));
    EXPECT_EQ (rig.notified, (std::vector<juce::String> { "Chain" }));
}

TEST (CaptureSlot, RestoringTheSameStateTwiceBuildsOnce)
{
    // A build on a thread whose stop request is raised fails: restoring under
    // one shows whether a restore built anything.
    ScratchFolder scratch;
    const auto path = scratch.write ("Clean.nam", namedCapture ("Clean amp"));
    const auto other = encodedCapture (namedCapture ("Other amp").dump());
    Rig first;
    first.load (path);
    const auto fromData = saved (first.slot);
    const auto fromPath = state (path, {}, {}, {});

    for (const auto& restored : { fromData, fromPath })
    {
        Rig rig;
        rig.slot.restoreState (restored);
        ASSERT_EQ (rig.currentName(), "Clean");
        const auto savedOnce = saved (rig.slot);

        std::atomic<bool> stop { true };
        const nam::ScopedStopFlag noBuilds (stop);
        rig.slot.restoreState (restored);
        EXPECT_EQ (rig.slot.errorText(), "");
        EXPECT_EQ (rig.currentName(), "Clean");
        expectSameCaptureProperties (saved (rig.slot), savedOnce);

        // The probe sees a build: other data fails to build under the raised request.
        rig.slot.restoreState (state (path, "Other", other, -18.0));
        EXPECT_NE (rig.slot.errorText(), "");
    }
    EXPECT_TRUE (first.notified.size() == 1u);
}

TEST (CaptureSlot, ACaptureFromTextAloneHasNoCaptureFileAndLeavesTheLastFolder)
{
    ScratchFolder last, elsewhere;
    Rig rig;
    rig.load (last.write ("Last.nam", namedCapture ("Last amp")));
    ASSERT_EQ (SettingsStore::instance().lastFolder(), last.folder.getFullPathName());

    const auto data = encodedCapture (namedCapture ("Travelled amp").dump());
    struct Case
    {
        const char* what;
        juce::var path;
        juce::String name;
    };
    const Case cases[] = {
        { "no path saved", {}, "Travelled amp" },
        { "a path to a file this computer lacks", elsewhere.file ("Travelled.nam").getFullPathName(), "Travelled" },
        { "a Windows path", "D:\\Captures\\Travelled.nam", "Travelled" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        rig.slot.restoreState (state (c.path, "Travelled", data, -20.0));
        EXPECT_EQ (rig.currentName(), c.name);
        EXPECT_EQ (rig.slot.errorText(), "");
        EXPECT_FALSE (rig.slot.hasCaptureFile());
        rig.slot.stepCapture (+1);
        EXPECT_FALSE (rig.slot.isLoading());
        EXPECT_EQ (SettingsStore::instance().lastFolder(), last.folder.getFullPathName());
        rig.slot.restoreState (state ({}, {}, {}, {}));
    }
}

TEST (CaptureSlot, CraftedStatesRestoreWithTheirMessageAndUnreadableOnesAreSavedBack)
{
    ScratchFolder scratch;
    for (const auto& c : craftedCaptureStates (scratch.folder))
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        const auto restored = state (c.path, c.name, c.data, c.loudness);
        rig.slot.restoreState (restored);
        EXPECT_EQ (rig.slot.errorText(), c.error);
        EXPECT_EQ (rig.slot.currentInfo().has_value(), c.plays);
        EXPECT_EQ (rig.playsACapture(), c.plays);
        EXPECT_TRUE (rig.notified.empty());

        const auto written = saved (rig.slot);
        if (c.writtenBackAsGiven)
        {
            expectSameCaptureProperties (written, restored);
        }
        else
        {
            // The loudness saved was no number: it is measured again.
            for (const auto* suffix : { "namPath", "namName", "namData" })
                EXPECT_EQ (written.getProperty (suffix), restored.getProperty (suffix)) << suffix;
            EXPECT_TRUE (std::isfinite ((double) written.getProperty ("namLoudness")));
        }
    }
}

TEST (CaptureSlot, UnreadableSavedDataIsSavedBackUntilTheUserLoadsOrClearsACapture)
{
    ScratchFolder scratch;
    const auto playing = encodedCapture (namedCapture ("Playing amp").dump());
    const auto unreadable = state ("C:\\Captures\\Future.nam", "Future", encodedCapture (linearCapture ({ 1.0f }, 48000.0, 2).dump()), -17.0);
    const auto chosen = scratch.write ("Chosen.nam", namedCapture ("Chosen amp"));
    Rig rig;
    rig.slot.restoreState (state ({}, "Playing", playing, -19.0));
    ASSERT_EQ (rig.currentName(), "Playing amp");

    // The earlier capture stops; the project shows and keeps the capture it saved.
    for (int restore = 0; restore < 2; ++restore)
    {
        rig.slot.restoreState (unreadable);
        EXPECT_EQ (rig.slot.errorText(), "The saved capture couldn't be read: Only mono captures are supported");
        EXPECT_EQ (rig.currentName(), "(none)");
        EXPECT_EQ (rig.slot.displayName(), "Future");
        EXPECT_FALSE (rig.playsACapture());
        expectSameCaptureProperties (saved (rig.slot), unreadable);
    }

    // A failed load changes nothing; a successful one is what the project saves then.
    rig.load (scratch.file ("Gone.nam").getFullPathName());
    expectSameCaptureProperties (saved (rig.slot), unreadable);
    rig.load (chosen);
    EXPECT_EQ (saved (rig.slot).getProperty ("namPath").toString(), chosen);

    // Clearing forgets it too.
    rig.slot.restoreState (unreadable);
    rig.slot.clearCapture();
    expectSameCaptureProperties (saved (rig.slot), state ({}, {}, {}, {}));
    EXPECT_FALSE (rig.playsACapture());
}

TEST (CaptureSlot, AMissingCaptureIsNamedAndSavedAgainWithoutDataOrLoudness)
{
    ScratchFolder scratch;
    struct Case
    {
        juce::String path, name, shownAs;
    };
    const Case cases[] = {
        { scratch.file ("Lost.nam").getFullPathName(), "Saved name", "Saved name" },
        { scratch.file ("Lost.nam").getFullPathName(), "", "Lost" },
        { "C:\\Captures\\Win.nam", "", "Win" },
        { "relative/Rel.nam", "", "Rel" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        Rig rig;
        rig.slot.restoreState (state (c.path, c.name, {}, {}));
        EXPECT_EQ (rig.slot.errorText(), "Couldn't find this capture on this computer. Load it again.");
        EXPECT_EQ (rig.slot.displayName(), c.shownAs);
        EXPECT_FALSE (rig.slot.currentInfo().has_value());
        EXPECT_FALSE (rig.slot.hasCaptureFile());
        expectSameCaptureProperties (saved (rig.slot), state (c.path, c.shownAs, {}, {}));

        // A capture the user loads replaces the note.
        rig.load (scratch.write ("Found.nam", namedCapture ("Found amp")));
        EXPECT_EQ (rig.slot.displayName(), "Found");
        EXPECT_EQ (rig.slot.errorText(), "");
    }
}

TEST (CaptureSlot, AStateWithoutACaptureLeavesNothingOfTheLastProjectsCapture)
{
    // Project A, then project B with no capture, then a save: B stays without
    // a capture, whatever A left (a capture, a missing file's note, data this
    // build could not read), and nothing of A is shown.
    ScratchFolder scratch;
    const juce::ValueTree projectsA[] = {
        state (scratch.file ("Gone.nam").getFullPathName(), "Gone", {}, {}),
        state ("C:\\Captures\\Future.nam", "Future", encodedCapture (linearCapture ({ 1.0f }, 48000.0, 2).dump()), -17.0),
        state ({}, "Playing", encodedCapture (namedCapture ("Playing amp").dump()), -19.0),
        state (scratch.write ("Chosen.nam", namedCapture ("Chosen amp")), {}, {}, {}),
    };
    for (const auto& projectA : projectsA)
    {
        SCOPED_TRACE (projectA.getProperty ("namName").toString() + projectA.getProperty ("namPath").toString());
        Rig rig;
        rig.slot.restoreState (projectA);
        ASSERT_TRUE (saved (rig.slot).hasProperty ("namName"));

        rig.slot.restoreState (state ({}, {}, {}, {}));
        expectSameCaptureProperties (saved (rig.slot), state ({}, {}, {}, {}));
        EXPECT_EQ (rig.slot.displayName(), "");
        EXPECT_EQ (rig.slot.errorText(), "");
        EXPECT_EQ (rig.slot.description(), "");
        EXPECT_FALSE (rig.slot.currentInfo().has_value());
        EXPECT_FALSE (rig.slot.hasCaptureFile());
        EXPECT_FALSE (rig.playsACapture());
    }
}

TEST (CaptureSlot, AProjectRestoredAfterAnotherIsWhatItIsRestoredAlone)
{
    // Project A, then project B: the slot is what a slot that restored only B
    // is, whatever A held. It shows B's name and error, plays B's capture or
    // none (with the latency that goes with it), and saves B's properties.
    ScratchFolder scratch;
    const auto chain44k = encodedCapture (sequentialCapture (linearCapture ({ 1.0f }, std::nullopt), 44100.0).dump());
    const auto twoOutputs = encodedCapture (linearCapture ({ 1.0f }, 48000.0, 2).dump());
    const struct Project
    {
        const char* what;
        juce::ValueTree saved;
    } projects[] = {
        { "a 44.1 kHz capture", state ({}, "Chain", chain44k, -18.0) },
        { "the same capture saved under a file's path", state ("C:\\Captures\\Other.nam", "Other", chain44k, -18.0) },
        { "the same capture at another loudness", state ({}, "Chain", chain44k, -12.0) },
        { "a capture file", state (scratch.write ("File.nam", namedCapture ("In the file", 0.5f)), {}, {}, {}) },
        { "a missing file", state (scratch.file ("Gone.nam").getFullPathName(), "Gone", {}, {}) },
        { "unreadable data", state ("C:\\Captures\\Future.nam", "Future", twoOutputs, -17.0) },
        { "unreadable data named by its path", state ("C:\\Captures\\Later.nam", {}, twoOutputs, {}) },
        { "no capture", state ({}, {}, {}, {}) },
    };

    const auto expectSame = [] (Rig& actual, Rig& expected) {
        EXPECT_EQ (actual.slot.displayName(), expected.slot.displayName());
        EXPECT_EQ (actual.slot.errorText(), expected.slot.errorText());
        EXPECT_EQ (actual.slot.description(), expected.slot.description());
        EXPECT_EQ (actual.slot.hasCaptureFile(), expected.slot.hasCaptureFile());
        const auto info = actual.slot.currentInfo(), expectedInfo = expected.slot.currentInfo();
        ASSERT_EQ (info.has_value(), expectedInfo.has_value());
        if (info.has_value())
        {
            EXPECT_EQ (info->path, expectedInfo->path);
            EXPECT_EQ (info->name, expectedInfo->name);
            EXPECT_EQ (info->playbackLoudness, expectedInfo->playbackLoudness);
        }
        EXPECT_EQ (actual.playsACapture(), expected.playsACapture());
        EXPECT_EQ (actual.player.latency.load(), expected.player.latency.load());
        expectSameCaptureProperties (saved (actual.slot), saved (expected.slot), Data::asText);
        EXPECT_TRUE (actual.notified.empty());
    };

    for (const auto& b : projects)
    {
        Rig alone;
        alone.slot.restoreState (b.saved);
        for (const auto& a : projects)
        {
            if (&a == &b)
                continue;
            SCOPED_TRACE (juce::String (a.what) + ", then " + b.what);
            Rig rig;
            rig.slot.restoreState (a.saved);
            rig.playsACapture();
            rig.slot.restoreState (b.saved);
            expectSame (rig, alone);
        }
    }
}

TEST (CaptureSlot, ARestoreDropsTheLoadsAskedForBeforeItAndInstallsThoseAskedForAfter)
{
    // The loader reads what a test scripts: a path with "hold" in it waits
    // until the test lets it go, so a load is under way when the project is
    // restored, and ends after it.
    ScratchFolder scratch;
    ScriptedReads reads;
    Rig rig (rate, reads.function());
    const auto thisThread = std::this_thread::get_id();

    // Each round in a folder of its own, so each read is held afresh: a
    // capture file to step from, and the next one.
    struct Asked
    {
        const char* what;
        bool step;
    };
    const Asked asked[] = { { "a file chosen", false }, { "a step to the next file", true } };
    const juce::ValueTree projects[] = {
        state ({}, "Data", encodedCapture (namedCapture ("Data amp").dump()), -18.0),
        state (scratch.write ("Project.nam", namedCapture ("Project amp")), {}, {}, {}),
        state ("C:\\Captures\\Future.nam", "Future", encodedCapture (linearCapture ({ 1.0f }, 48000.0, 2).dump()), -17.0),
        state ({}, {}, {}, {}),
    };

    int round = 0;
    for (const auto& project : projects)
        for (const auto& a : asked)
        {
            SCOPED_TRACE (juce::String (a.what) + " before restoring " + project.getProperty ("namName").toString());
            Rig alone;
            alone.slot.restoreState (project);

            // A capture file to step from, then the request, held on the loader.
            const auto folder = scratch.file (juce::String (++round));
            folder.createDirectory();
            const auto from = folder.getChildFile ("A.nam"), held = folder.getChildFile ("hold B.nam");
            from.replaceWithText ("read by the script");
            held.replaceWithText ("read by the script");
            rig.load (from.getFullPathName());
            const auto notified = rig.notified.size();
            if (a.step)
                rig.slot.stepCapture (+1);
            else
                rig.slot.requestLoad (held.getFullPathName());
            reads.waitUntilHolding (held.getFullPathName());
            rig.slot.restoreState (project);
            EXPECT_FALSE (rig.slot.isLoading());

            // The read ends after the restore: its capture is freed on the
            // loader thread, never installed.
            reads.release (held.getFullPathName());
            ASSERT_TRUE (waitUntil ([&] { return reads.freedOn (held.getFullPathName()).has_value(); }));
            EXPECT_NE (*reads.freedOn (held.getFullPathName()), thisThread);
            rig.slot.pollLoader();
            EXPECT_FALSE (rig.slot.isLoading());
            EXPECT_EQ (rig.slot.displayName(), alone.slot.displayName());
            EXPECT_EQ (rig.slot.errorText(), alone.slot.errorText());
            EXPECT_EQ (rig.playsACapture(), alone.playsACapture());
            expectSameCaptureProperties (saved (rig.slot), saved (alone.slot), Data::asText);
            EXPECT_EQ (rig.notified.size(), notified);

            // A load asked for afterwards is installed as usual.
            const juce::String after = "after " + juce::String (round);
            rig.load (after);
            ASSERT_TRUE (rig.slot.currentInfo().has_value());
            EXPECT_EQ (rig.slot.currentInfo()->path, after);
            EXPECT_EQ (rig.notified.size(), notified + 1);
        }
}

TEST (CaptureSlot, ALoadAskedForWhileARestoreBuildsIsInstalledOnceTheRestoreIsDone)
{
    // The restore is held where it looks for the restored capture's file, on
    // the host's thread, after it has built the capture.
    ScratchFolder scratch;
    const auto restoredPath = scratch.file ("Restored.nam").getFullPathName();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    olnam::setFileQueryProbeForTesting ([&] (const juce::String& path) {
        if (path != restoredPath)
            return;
        std::unique_lock<std::mutex> l (mutex);
        held = true;
        changed.notify_all();
        changed.wait (l, [&] { return released; });
    });

    ScriptedReads reads;
    Rig rig (rate, reads.function());
    std::thread host ([&] {
        rig.slot.restoreState (state (restoredPath, "Restored", encodedCapture (namedCapture ("Restored amp").dump()), -18.0));
    });
    {
        std::unique_lock<std::mutex> l (mutex);
        changed.wait (l, [&] { return held; });
    }

    // The user chooses a file meanwhile; its read ends while the restore still builds.
    rig.slot.requestLoad ("during");
    EXPECT_TRUE (waitUntil ([&] { return reads.made() == 1; }));
    for (int tick = 0; tick < 20; ++tick)
    {
        rig.slot.pollLoader();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_FALSE (rig.slot.currentInfo().has_value()) << "nothing is installed while the restore builds";
    EXPECT_TRUE (rig.slot.isLoading());

    {
        const std::lock_guard<std::mutex> l (mutex);
        released = true;
        changed.notify_all();
    }
    host.join();
    olnam::setFileQueryProbeForTesting ({});
    EXPECT_EQ (rig.currentName(), "Restored");

    // Asked for after the restore began, it comes after it.
    ASSERT_TRUE (finishLoading (rig.slot));
    ASSERT_TRUE (rig.slot.currentInfo().has_value());
    EXPECT_EQ (rig.slot.currentInfo()->path, "during");
    EXPECT_EQ (rig.notified.size(), 1u);
}

TEST (CaptureSlot, ARestoreByPathLeavesCompressingTheCaptureToTheLoader)
{
    // A save on a thread whose stop request is raised compresses nothing: it
    // shows what the slot holds already.
    const auto savedWithoutCompressing = [] (CaptureSlot& slot) {
        std::atomic<bool> stop { true };
        const nam::ScopedStopFlag noCompression (stop);
        return saved (slot).getProperty ("namData").toString();
    };
    ScratchFolder scratch;
    const auto text = juce::String (linearCapture (sumira_test::random_values (100000, 4)).dump());
    const auto path = scratch.write ("Long.nam", text.toStdString());
    const auto project = state (path, {}, {}, {});

    for (const bool loaderFree : { false, true })
    {
        SCOPED_TRACE (loaderFree ? "the loader free" : "the loader busy with a read");
        ScriptedReads reads;
        Rig rig (rate, reads.function());
        if (! loaderFree)
        {
            rig.slot.requestLoad ("hold the loader");
            reads.waitUntilHolding ("hold the loader");
        }
        rig.slot.restoreState (project);
        ASSERT_EQ (rig.currentName(), "Long");
        EXPECT_EQ (savedWithoutCompressing (rig.slot), "") << "the restore compressed nothing";

        if (loaderFree)
        {
            // The loader compresses it, as it does a file the user chooses.
            juce::String data;
            ASSERT_TRUE (waitUntil ([&] {
                rig.slot.pollLoader();
                return (data = savedWithoutCompressing (rig.slot)).isNotEmpty();
            }));
            EXPECT_EQ (data, olnam::encodeCaptureData (text));
        }
        else
        {
            // A save that cannot wait for the loader compresses it quickly and keeps that.
            const auto data = saved (rig.slot).getProperty ("namData").toString();
            EXPECT_EQ (data, olnam::encodeCaptureData (text, olnam::Compression::quick));
            reads.release ("hold the loader");
            EXPECT_EQ (savedWithoutCompressing (rig.slot), data);
        }
        EXPECT_EQ (olnam::decodeCaptureData (saved (rig.slot).getProperty ("namData").toString()), text);

        // Either data restores the same capture, saved again as it came.
        Rig reopened;
        const auto again = saved (rig.slot);
        reopened.slot.restoreState (again);
        EXPECT_EQ (reopened.currentName(), "Long");
        expectSameCaptureProperties (saved (reopened.slot), again);
    }
}

TEST (CaptureSlot, SavedDataComesBeforeThePathAndKeepsItsLoudness)
{
    ScratchFolder scratch;
    const auto filePath = scratch.write ("File.nam", namedCapture ("In the file", 0.25f));
    const auto data = encodedCapture (namedCapture ("In the data").dump());
    Rig rig;
    rig.slot.restoreState (state (filePath, "File", data, -7.25));

    const auto info = rig.slot.currentInfo();
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->name, "In the data");
    EXPECT_EQ (info->displayName, "File"); // named by the saved path
    EXPECT_EQ (info->playbackLoudness, -7.25);
    EXPECT_EQ (saved (rig.slot).getProperty ("namData").toString(), data);
    EXPECT_TRUE (rig.notified.empty());
}

TEST (CaptureSlot, RestoresOnOneThreadAgainstPollingQueriesAndPlayingOnOthers)
{
    // A host restores projects and changes rates on its own thread while the
    // message thread polls, asks and loads, and the audio thread plays.
    ScratchFolder scratch;
    const auto alpha = scratch.write ("Alpha.nam", namedCapture ("Alpha amp"));
    scratch.write ("Beta.nam", namedCapture ("Beta amp", 0.5f));
    const juce::ValueTree states[] = {
        state ({}, "A", encodedCapture (namedCapture ("Data A").dump()), -18.0),
        state ({}, "B", encodedCapture (namedCapture ("Data B", 0.5f).dump()), {}),
        state (alpha, {}, {}, {}),
        state (scratch.file ("Gone.nam").getFullPathName(), "Gone", {}, {}),
        state ({}, {}, {}, {}),
        state ({}, "Two outputs", encodedCapture (linearCapture ({ 1.0f }, 48000.0, 2).dump()), {}),
    };

    Rig rig;
    std::atomic<bool> hostDone { false }, stopAudio { false };
    std::thread host ([&] {
        for (int i = 0; i < 48; ++i)
        {
            rig.slot.restoreState (states[i % 6]);
            if (i % 7 == 3)
                rig.slot.setHostRate (i % 2 == 0 ? 48000.0 : 44100.0);
        }
        rig.slot.setHostRate (48000.0);
        hostDone = true;
    });
    std::thread audio ([&] {
        std::vector<float> buffer (256);
        while (! stopAudio.load())
        {
            std::fill (buffer.begin(), buffer.end(), 0.25f);
            rig.player.process (buffer.data(), (int) buffer.size(), 0.0f, -18.0f);
        }
    });

    int ticks = 0;
    while (! hostDone.load())
    {
        rig.slot.pollLoader();
        [[maybe_unused]] const bool loading = rig.slot.isLoading();
        [[maybe_unused]] const auto texts = rig.slot.displayName() + rig.slot.description() + rig.slot.errorText();
        [[maybe_unused]] const auto info = rig.slot.currentInfo();
        [[maybe_unused]] const auto tree = saved (rig.slot);
        if (++ticks % 5 == 0)
            rig.slot.requestLoad (alpha);
        if (ticks % 11 == 0)
            rig.slot.stepCapture (+1);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    host.join();
    ASSERT_TRUE (finishLoading (rig.slot));
    stopAudio = true;
    audio.join();

    // Whatever happened on the way, the last restore decides.
    rig.slot.restoreState (states[0]);
    EXPECT_EQ (rig.currentName(), "Data A");
    EXPECT_EQ (rig.slot.errorText(), "");
    EXPECT_TRUE (rig.playsACapture());
}
