/*
 * Drives a KeltoProcessor through its parameters, its capture slot and processBlock, and checks
 * the results through raw parameter values, rendered audio and reported latency. The cases cover
 * how a loaded capture's gear type sets Cab On, how the built-in amp and the capture path meet
 * when the amp choice switches, and how the capture player's latency reaches the built-in and dry
 * paths. User loads are installed by the message thread's timer, so those tests pump messages with
 * runMessagesUntil before checking. The last test restores state on a second thread while the
 * message thread keeps querying the slot and asking for loads.
 */
#include "ProcessorTestSupport.h"
#include "capture/ResamplerMath.h"
#include "processor/parameters/ParameterIds.h"
#include "support/CaptureDocuments.h"
#include "support/SavedState.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace testsupport;

TEST (CaptureGlue, GearTypeOfALoadedCaptureSetsCabOn)
{
    struct Case
    {
        const char* gearType;
        float cabOnBefore, cabOnAfter;
    };
    // Gear types that include a cabinet turn Cab On off, and amp or pedal turn it on. An empty
    // gear type leaves Cab On as it was, which is why it appears once from each starting value.
    const Case cases[] = {
        { "amp_cab", 1.0f, 0.0f },  { "amp_pedal_cab", 1.0f, 0.0f }, { "Full_Rig", 1.0f, 0.0f },
        { "amp", 0.0f, 1.0f },      { "pedal", 0.0f, 1.0f },         { "", 0.0f, 0.0f },
        { "", 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        KeltoProcessor p;
        setParameter (p, ParamID::cabOn, c.cabOnBefore);
        olnam::CaptureInfo info;
        info.gearType = c.gearType;
        // Calls the slot's load notification directly, so no file, timer or audio is involved.
        p.getCaptureSlot().onCaptureLoaded (info);
        EXPECT_EQ (rawValue (p, ParamID::cabOn), c.cabOnAfter) << c.gearType;
    }
}

namespace
{
constexpr double fs = 48000.0;
// With fs 48000 and block 128, one second is exactly 375 blocks. This lets the switch points below
// fall on block starts.
constexpr int block = 128;

// A steady tone through the chain, with everything but the amp out of the way.
std::unique_ptr<KeltoProcessor> plainChain()
{
    auto p = makeProcessor();
    // With the gate, cabinet, delay, reverb and boost off, the output level depends only on the
    // amp path.
    for (const auto& id : { ParamID::gateOn, ParamID::cabOn, ParamID::delayOn, ParamID::reverbOn, ParamID::boostOn })
        setParameter (*p, id, 0.0f);
    return p;
}

float rms (const juce::AudioBuffer<float>& b, int start, int n)
{
    // Measures channel 0 only, and both channels are fed the same tone.
    return b.getRMSLevel (0, start, n);
}
} // namespace

TEST (CaptureGlue, SwitchingToCaptureAndBackCrossfadesWithoutADip)
{
    auto p = plainChain();
    p->prepareToPlay (fs, block);

    const int total = (int) fs;
    juce::AudioBuffer<float> io (2, total);
    for (int i = 0; i < total; ++i)
        for (int c = 0; c < 2; ++c)
            io.setSample (c, i, 0.1f * (float) std::sin (2.0 * M_PI * 220.0 * i / fs));

    // The switch points are 16000 and 32000, which are blocks 125 and 250. The start == checks
    // therefore hit them exactly.
    const int switchToCapture = total / 3, switchBack = 2 * total / 3;
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        if (start == switchToCapture)
            setParameter (*p, ParamID::amp, 4.0f);
        if (start == switchBack)
            setParameter (*p, ParamID::amp, 0.0f);
        // The view aliases io's own channels from start, so processing writes the output back over
        // the input and io ends up holding the whole output.
        juce::AudioBuffer<float> view (io.getArrayOfWritePointers(), 2, start, block);
        p->processBlock (view, midi);
    }

    // Both paths are audible at every moment of each 30 ms crossfade: no window of
    // 5 ms around the switches falls far below the quieter of the two paths.
    const int window = (int) (0.005 * fs);
    // Each reference is measured four windows, or 20 ms, before a switch, while only one path
    // plays. With window = 240, builtIn covers samples 15040 to 15279.
    const float builtIn = rms (io, switchToCapture - 4 * window, window);
    const float capture = rms (io, switchBack - 4 * window, window);
    ASSERT_GT (builtIn, 0.0f);
    ASSERT_GT (capture, 0.0f);
    for (const int at : { switchToCapture, switchBack })
        for (int start = at - window; start < at + (int) (0.04 * fs); start += window / 2)
            EXPECT_GT (rms (io, start, window), 0.3f * std::min (builtIn, capture)) << start;
}

TEST (CaptureGlue, BuiltInPathIsDelayedByThePlayersLatencyAsFarAsItReaches)
{
    // At 192 kHz an 8 kHz capture delays the capture path by more than a
    // thousand samples; the built-in amp's alignment follows it exactly.
    const int largest = CapturePlayer::largestLatency (192000.0);
    ASSERT_GT (largest, 1023);
    for (const int latency : { 0, 1, 47, 1023, largest })
    {
        SCOPED_TRACE (latency);
        CapturePath path;
        // The delay line is sized for the largest latency at this rate, and the actual latency is
        // given separately.
        path.prepare (192000.0, false, false, latency, largest);
        std::vector<float> mono (3000, 0.0f);
        mono[10] = 1.0f;
        // Feeding 500-sample chunks makes the impulse and its delayed copy cross chunk boundaries.
        // An exact peak of 1.0 at 10 + latency means a pure integer delay with no gain change.
        for (int start = 0; start < 3000; start += 500)
            path.alignBuiltIn (mono.data() + start, 500, latency);
        const auto peak = std::max_element (mono.begin(), mono.end()) - mono.begin();
        EXPECT_EQ (peak, 10 + latency);
        EXPECT_EQ (mono[(size_t) peak], 1.0f);
    }
}

TEST (CaptureGlue, ALatencyBroughtByATakenCaptureDelaysTheDryPathToo)
{
    // Bypassed, the output is the input delayed by the chain's latency; once an
    // 8 kHz capture plays at 192 kHz, that latency holds its resampler's delay.
    const double rate = 192000.0;
    // createTempFile yields an unused path, which is then made into a folder for the capture file.
    const auto folder = juce::File::createTempFile ("sumira-glue");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Chain.nam");
    file.replaceWithText (
        sumira_test::sequentialCapture (sumira_test::linearCapture ({ 1.0f }, std::nullopt), 8000.0).dump());

    auto p = plainChain();
    setParameter (*p, ParamID::amp, 4.0f);
    setParameter (*p, ParamID::bypass, 1.0f);
    p->prepareToPlay (rate, 512);
    // This is the latency reported before any capture is taken, with bypass on so the output is
    // the delayed dry signal.
    const int withoutCapture = p->getLatencySamples();
    juce::ValueTree state ("KELTO");
    state.setProperty ("namPath", file.getFullPathName(), nullptr);
    p->getCaptureSlot().restoreState (state);

    const int total = (int) (0.2 * rate);
    juce::AudioBuffer<float> io (2, total);
    for (int i = 0; i < total; ++i)
        for (int c = 0; c < 2; ++c)
            io.setSample (c, i, i % 1000 == 7 ? 1.0f : 0.0f);
    const auto input = io;
    render (*p, io, 512);
    ASSERT_TRUE (p->getCapturePlayer().hasCapture.load());

    // Takes the earlier latency, swaps out the resampler delay for a 48 kHz model and adds the
    // delay for the 8 kHz model. At 192 kHz this must exceed 1024 samples.
    const int latency = withoutCapture - resamplerLatency (rate, 48000.0) + resamplerLatency (rate, 8000.0);
    ASSERT_GT (latency, 1024);
    // Checks only the second half, after the capture has arrived and the latency change has
    // settled.
    for (int i = total / 2; i < total; ++i)
        ASSERT_NEAR (io.getSample (0, i), input.getSample (0, i - latency), 1.0e-6) << i;
    folder.deleteRecursively();
}

namespace
{
// A capture file in a folder of its own, with a gear type when one is given.
struct CaptureFile
{
    explicit CaptureFile (const std::string& gearType)
    {
        folder.createDirectory();
        auto document = sumira_test::linearCapture ({ 1.0f });
        // With an empty gear type the document gets no metadata at all, rather than an empty
        // gear_type.
        if (! gearType.empty())
            document["metadata"] = { { "gear_type", gearType } };
        EXPECT_TRUE (file.replaceWithText (document.dump()));
    }
    ~CaptureFile() { folder.deleteRecursively(); }

    // folder is declared before file, so it is initialised first and file can be built from it.
    // The constructor body then creates the folder.
    juce::File folder = juce::File::createTempFile ("sumira-glue");
    juce::File file = folder.getChildFile ("Capture.nam");
};

} // namespace

TEST (CaptureGlue, AUserLoadSetsCabOnFromItsGearTypeWhenTheTimerInstallsIt)
{
    struct Case
    {
        const char* gearType;
        float cabOnBefore, cabOnAfter;
    };
    const Case cases[] = {
        { "amp_cab", 1.0f, 0.0f }, { "amp_pedal_cab", 1.0f, 0.0f }, { "amp", 0.0f, 1.0f }, { "", 0.0f, 0.0f }, { "", 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.gearType) + " from " + juce::String (c.cabOnBefore));
        const CaptureFile capture (c.gearType);
        auto p = makeProcessor();
        setParameter (*p, ParamID::cabOn, c.cabOnBefore);

        auto& slot = p->getCaptureSlot();
        slot.requestLoad (capture.file.getFullPathName());
        // The load finishes on the message thread, so messages run until the slot holds info and
        // is no longer loading.
        ASSERT_TRUE (runMessagesUntil ([&] { return slot.currentInfo().has_value() && ! slot.isLoading(); }));
        EXPECT_EQ (rawValue (*p, ParamID::cabOn), c.cabOnAfter);

        // A project restored with that capture keeps the Cab On it saved.
        setParameter (*p, ParamID::cabOn, c.cabOnBefore);
        const auto project = savedState (*p);
        auto reopened = makeProcessor();
        // Starting the reopened instance at the opposite value makes a restore that ignored the
        // saved Cab On fail the check.
        setParameter (*reopened, ParamID::cabOn, 1.0f - c.cabOnBefore);
        reopened->setStateInformation (project.getData(), (int) project.getSize());
        ASSERT_TRUE (reopened->getCaptureSlot().currentInfo().has_value());
        // Lets any load that the restore queued finish before Cab On is read, so a gear type
        // applied late would show up.
        runMessagesUntil ([&] { return ! reopened->getCaptureSlot().isLoading(); });
        EXPECT_EQ (rawValue (*reopened, ParamID::cabOn), c.cabOnBefore);
    }
}

TEST (CaptureGlue, StateRestoresOnAHostThreadAgainstTheTimerAndTheEditorsQueries)
{
    // The host restores and saves projects on its own thread while the
    // message thread runs the timer (which installs loads and frees retired
    // captures) and the editor asks the slot and loads captures.
    const CaptureFile cabinetCapture ("amp_cab"), ampCapture ("amp");
    // Three projects are built: one with the cabinet capture, one with the amp capture, and one
    // with no capture.
    std::vector<juce::MemoryBlock> projects;
    for (const auto* file : { &cabinetCapture, &ampCapture })
    {
        auto p = makeProcessor();
        p->getCaptureSlot().requestLoad (file->file.getFullPathName());
        ASSERT_TRUE (runMessagesUntil ([&] { return p->getCaptureSlot().currentInfo().has_value(); }));
        projects.push_back (savedState (*p));
    }
    projects.push_back (savedState (*makeProcessor()));

    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    std::atomic<bool> hostDone { false };
    std::thread host ([&] {
        for (int i = 0; i < 30; ++i)
        {
            const auto& project = projects[(size_t) i % projects.size()];
            p->setStateInformation (project.getData(), (int) project.getSize());
            juce::MemoryBlock saved;
            p->getStateInformation (saved);
        }
        // The host's final restore is projects[1], the amp capture.
        const auto& last = projects[1];
        p->setStateInformation (last.getData(), (int) last.getSize());
        hostDone = true;
    });

    auto& slot = p->getCaptureSlot();
    int ticks = 0;
    while (! hostDone.load())
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        // The results are discarded, because these calls only exercise queries that run
        // concurrently with the host thread's restores.
        [[maybe_unused]] const auto caption = slot.displayName() + slot.description() + slot.errorText();
        [[maybe_unused]] const bool loading = slot.isLoading() || slot.hasCaptureFile();
        // Every fourth tick asks for the cabinet capture, racing the host's restores with editor
        // loads.
        if (++ticks % 4 == 0)
            slot.requestLoad (cabinetCapture.file.getFullPathName());
    }
    host.join();
    ASSERT_TRUE (runMessagesUntil ([&] { return ! slot.isLoading(); }));

    // The last project decides, once the loads asked for on the way are done.
    p->setStateInformation (projects[1].getData(), (int) projects[1].getSize());
    const auto info = slot.currentInfo();
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->gearType, "amp");
}
