// One processor used by three threads at once, as a host and an editor use it:
// the audio thread plays blocks of 1 to 1024 samples; the host's thread
// restores saved states (two of them naming a user response), changes quality,
// cabinet, Cab On and amp, and now and then stops the audio to prepare at
// another rate; the message thread runs the processor's timer and, like the
// editor, picks cabinets and loads a user response. Under ThreadSanitizer and
// AddressSanitizer this finds races and use after free in every hand-over.

#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"
#include "support/SavedState.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
using testsupport::decayingNoise;
using testsupport::restoreState;
using testsupport::savedState;
using Clock = std::chrono::steady_clock;

constexpr auto minimumRun = std::chrono::seconds (20);
constexpr auto longestRun = std::chrono::seconds (150);
constexpr int minimumCabinetChanges = 2000;
constexpr int minimumRestores = 500;

void setParameter (KeltoProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// The projects the host keeps reopening. The first is also the one both
// processors end on, so it has no delay or reverb tail.
std::vector<juce::MemoryBlock> makeProjects (const juce::File& roomIR, const juce::File& closeIR)
{
    std::vector<juce::MemoryBlock> projects;
    const auto project = [&] (auto&& configure) {
        KeltoProcessor source;
        setParameter (source, ParamID::delayOn, 0.0f);
        setParameter (source, ParamID::reverbOn, 0.0f);
        configure (source);
        projects.push_back (savedState (source));
    };

    project ([] (KeltoProcessor& p) {
        setParameter (p, ParamID::cab, 3.0f);
        setParameter (p, ParamID::quality, 0.0f);
        setParameter (p, ParamID::amp, 1.0f);
    });
    project ([&] (KeltoProcessor& p) {
        EXPECT_TRUE (p.loadUserIR (roomIR)); // Custom IR, Cab On
        setParameter (p, ParamID::amp, 4.0f);
        setParameter (p, ParamID::reverbOn, 1.0f);
    });
    project ([&] (KeltoProcessor& p) {
        EXPECT_TRUE (p.loadUserIR (closeIR));
        setParameter (p, ParamID::cab, 1.0f); // a built-in cabinet chosen while the user response is held
        setParameter (p, ParamID::cabOn, 0.0f);
        setParameter (p, ParamID::quality, 2.0f);
        setParameter (p, ParamID::delayOn, 1.0f);
    });
    // A damaged copy, which must change nothing.
    projects.emplace_back (projects[1].getData(), projects[1].getSize() / 2);
    return projects;
}

// Plays blocks of random length on its own thread, as a host's audio callback.
// The host takes `playing` to stop the audio while it prepares.
class AudioThread
{
public:
    AudioThread (KeltoProcessor& p, unsigned seed) : processor (p), random (seed)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::mutex playing;
    std::atomic<bool> hostWaiting { false };
    std::atomic<int> blocks { 0 }, nonFiniteBlocks { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 1024);
        juce::MidiBuffer midi;
        std::uniform_int_distribution<int> length (1, 1024);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        while (running)
        {
            if (hostWaiting)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                continue;
            }
            const int n = length (random);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (c, i, noise (random));
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
            {
                const std::lock_guard<std::mutex> lock (playing);
                processor.processBlock (view, midi);
            }
            bool finite = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    finite = finite && std::isfinite (view.getSample (c, i));
            if (! finite)
                ++nonFiniteBlocks;
            ++blocks;
        }
    }

    KeltoProcessor& processor;
    std::mt19937 random;
    std::atomic<bool> running { true };
    std::thread thread;
};

// Processes silence long enough for the convolution to crossfade to the
// response the timer hands over and ring out, with the message loop running
// the timer in between.
void settle (KeltoProcessor& p, int blockSize)
{
    juce::AudioBuffer<float> silence (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < 40; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        silence.clear();
        p.processBlock (silence, midi);
    }
    for (int i = 0; i < 3 * 48000 / blockSize; ++i)
    {
        silence.clear();
        p.processBlock (silence, midi);
    }
}

juce::AudioBuffer<float> renderTone (KeltoProcessor& p, int blockSize)
{
    juce::AudioBuffer<float> io (2, 48000);
    for (int i = 0; i < io.getNumSamples(); ++i)
    {
        const auto x = (float) (0.3 * std::sin (2.0 * M_PI * 110.0 * i / 48000.0) * std::exp (-2.0 * i / 48000.0));
        io.setSample (0, i, x);
        io.setSample (1, i, x);
    }
    juce::MidiBuffer midi;
    for (int start = 0; start < io.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> view (io.getArrayOfWritePointers(), 2, start,
                                       std::min (blockSize, io.getNumSamples() - start));
        p.processBlock (view, midi);
    }
    return io;
}
} // namespace

TEST (ConcurrentUse, HostEditorAndAudioThreadsShareOneProcessorSafely)
{
    juce::ScopedJuceInitialiser_GUI gui; // this thread is the message thread
    testsupport::TempFolder temp;
    const auto roomIR = temp.writeWav ("Room.wav", { decayingNoise (6000, 1), decayingNoise (6000, 2) }, 44100.0);
    const auto closeIR = temp.writeWav ("Close.wav", { decayingNoise (3000, 3) }, 96000.0);
    const auto projects = makeProjects (roomIR, closeIR);

    KeltoProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // Cabinet changes count the editor's, each handed over at once; the host's
    // cabinet moves come on top and reach the convolution through the timer.
    std::atomic<bool> hostDone { false };
    std::atomic<int> restores { 0 }, prepares { 0 }, cabinetChanges { 0 };
    const auto start = Clock::now();
    const auto enough = [&] { return restores >= minimumRestores && cabinetChanges >= minimumCabinetChanges; };
    const auto finished = [&] {
        const auto elapsed = Clock::now() - start;
        return elapsed > longestRun || (elapsed > minimumRun && enough());
    };

    AudioThread audio (processor, 101);

    // The host: reopens projects, moves the parameters a host automates, and
    // now and then stops the audio to prepare at another rate and block size.
    std::thread host ([&] {
        std::mt19937 random (202);
        const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 32000.0 };
        const int blockSizes[] = { 64, 128, 480, 512, 1024 };
        for (int step = 0; ! finished(); ++step)
        {
            const int action = (int) (random() % 16);
            if (action < 7)
            {
                restoreState (processor, projects[random() % projects.size()]);
                ++restores;
            }
            else if (action < 10)
                setParameter (processor, ParamID::cab, (float) (random() % 5));
            else if (action < 12)
                setParameter (processor, ParamID::amp, (float) (random() % 5));
            else if (action < 13)
                setParameter (processor, ParamID::cabOn, (float) (random() % 2));
            else if (action < 14)
                setParameter (processor, ParamID::quality, (float) (random() % 3));
            else if (action < 15)
                savedState (processor);
            else if (step % 4 == 0)
            {
                audio.hostWaiting = true;
                {
                    const std::lock_guard<std::mutex> stopped (audio.playing);
                    processor.prepareToPlay (rates[random() % 5], blockSizes[random() % 5]);
                }
                audio.hostWaiting = false;
                ++prepares;
            }
            std::this_thread::sleep_for (std::chrono::microseconds (500 + random() % 3000));
        }
        hostDone = true;
    });

    // The message thread: the processor's timer, and an editor choosing
    // cabinets, loading a response and drawing the cabinet curve.
    std::mt19937 random (303);
    while (! hostDone)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (1 + random() % 4));
        if (random() % 64 == 0)
        {
            EXPECT_TRUE (processor.loadUserIR (random() % 2 == 0 ? roomIR : closeIR));
            ++cabinetChanges;
        }
        else if (cabinetChanges < minimumCabinetChanges || random() % 4 == 0)
        {
            // Another cabinet than the one chosen now.
            const int current = (int) processor.apvts.getRawParameterValue (ParamID::cab)->load();
            setParameter (processor, ParamID::cab, (float) ((current + 1 + (int) (random() % 4)) % 5));
            processor.rebuildCabinet();
            ++cabinetChanges;
        }
        double rate = 0.0;
        EXPECT_FALSE (processor.getCabinetIR (rate).empty());
        processor.hasUserIR();
        processor.getUserIRName();
    }
    host.join();
    audio.stop();

    std::printf ("%d blocks, %d cabinet changes, %d restores, %d prepares in %.1f s\n", audio.blocks.load(),
                 cabinetChanges.load(), restores.load(), prepares.load(),
                 std::chrono::duration<double> (Clock::now() - start).count());
    EXPECT_EQ (audio.nonFiniteBlocks.load(), 0);
    EXPECT_GE (cabinetChanges.load(), minimumCabinetChanges);
    EXPECT_GE (restores.load(), minimumRestores);
    EXPECT_GT (prepares.load(), 10);
    EXPECT_GT (audio.blocks.load(), 200);

    // Afterwards the processor plays a project exactly as a fresh instance does.
    KeltoProcessor fresh;
    for (auto* p : { &processor, &fresh })
    {
        restoreState (*p, projects[0]);
        p->prepareToPlay (48000.0, 256);
        settle (*p, 256);
    }
    EXPECT_EQ (processor.getLatencySamples(), fresh.getLatencySamples());
    const auto played = renderTone (processor, 256);
    const auto expected = renderTone (fresh, 256);
    float peak = 0.0f, largestDifference = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < played.getNumSamples(); ++i)
        {
            peak = std::max (peak, std::abs (expected.getSample (c, i)));
            largestDifference = std::max (largestDifference, std::abs (played.getSample (c, i) - expected.getSample (c, i)));
        }
    EXPECT_GT (peak, 0.01f);
    EXPECT_LT (largestDifference, 1.0e-4f * peak);
}
