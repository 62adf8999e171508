#include "PlainChain.h"
#include "support/SignalChecks.h"
#include "capture/CaptureData.h"
#include "capture/ResamplerMath.h"
#include "processor/parameters/ParameterIds.h"
#include "support/CaptureDocuments.h"
#include "support/SavedState.h"

#include <cmath>

using namespace testsupport;

namespace
{
constexpr float captureAmp = 4.0f, ravenAmp = 1.0f;

std::unique_ptr<KeltoProcessor> plainChain (float amp)
{
    auto p = makeProcessor();
    clearTheWay (*p, amp);
    return p;
}

// The oversamplers' and the cabinet's share of the latency at this rate: a
// chain without a capture reports it plus the player's own.
int frameLatency (double rate)
{
    auto p = plainChain (0.0f);
    p->prepareToPlay (rate, 256);
    return p->getLatencySamples() - resamplerLatency (rate, 48000.0);
}

// What the chain must report while a capture whose model runs at captureRate is held.
int latencyWith (double captureRate, double hostRate)
{
    return frameLatency (hostRate)
           + std::max (resamplerLatency (hostRate, 48000.0), resamplerLatency (hostRate, captureRate));
}

// Plays silence for `seconds` at `rate`, letting the processor's timer run between blocks.
void play (KeltoProcessor& p, double rate, double seconds)
{
    const int block = 256;
    juce::AudioBuffer<float> io (2, block);
    for (int done = 0; done < (int) (seconds * rate); done += block)
    {
        io.clear();
        render (p, io, block);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}
} // namespace

TEST (CaptureLatency, TheLatencyReportedAtPrepareIsTheOneOnceTheCapturePlays)
{
    // A project restored before playback, with CAPTURE chosen or a built-in
    // amp chosen and CAPTURE picked later (by automation, say).
    struct Case
    {
        double captureRate, hostRate;
        float ampAtPrepare;
    };
    for (const auto& c : { Case { 44100.0, 48000.0, captureAmp }, Case { 44100.0, 48000.0, ravenAmp },
                           Case { 48000.0, 44100.0, captureAmp }, Case { 48000.0, 44100.0, ravenAmp },
                           Case { 8000.0, 96000.0, ravenAmp } })
    {
        SCOPED_TRACE (juce::String (c.captureRate) + " Hz capture at " + juce::String (c.hostRate) + " Hz, amp "
                      + juce::String (c.ampAtPrepare));
        auto saver = plainChain (c.ampAtPrepare);
        saver->getCaptureSlot().restoreState (identityCaptureAt (c.captureRate));
        const auto project = savedState (*saver);

        auto p = plainChain (0.0f);
        restoreState (*p, project);
        p->prepareToPlay (c.hostRate, 256);
        const int expected = latencyWith (c.captureRate, c.hostRate);
        EXPECT_EQ (p->getLatencySamples(), expected) << "right after prepareToPlay";

        play (*p, c.hostRate, 0.1);
        setParameter (*p, ParamID::amp, captureAmp);
        play (*p, c.hostRate, 0.2);
        ASSERT_TRUE (p->getCapturePlayer().hasCapture.load()) << p->getCaptureSlot().errorText();
        EXPECT_EQ (p->getLatencySamples(), expected) << "once the capture plays";
    }
}

TEST (CaptureLatency, FollowsTheCaptureHeldAndNeverTheAmpChosen)
{
    // At 48 kHz a 44.1 kHz capture resamples with 51 samples of delay, a 48 kHz
    // one with none. Every change of capture is reported, from the timer, and
    // no change of amp is.
    const double rate = 48000.0;
    const auto folder = juce::File::createTempFile ("sumira-latency");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Capture 44k.nam");
    file.replaceWithText (sumira_test::sequentialCapture (sumira_test::linearCapture ({ 1.0f }, std::nullopt), 44100.0).dump());

    auto p = plainChain (ravenAmp);
    p->prepareToPlay (rate, 256);
    const int without = frameLatency (rate), with44k = latencyWith (44100.0, rate);
    auto& slot = p->getCaptureSlot();

    struct Step
    {
        const char* what;
        std::function<void()> action;
        int latency;
    };
    const Step steps[] = {
        { "a load while a built-in amp plays", [&] { slot.requestLoad (file.getFullPathName()); }, with44k },
        { "CAPTURE", [&] { setParameter (*p, ParamID::amp, captureAmp); }, with44k },
        { "a built-in amp", [&] { setParameter (*p, ParamID::amp, 0.0f); }, with44k },
        { "a 48 kHz capture replacing it", [&] { slot.restoreState (identityCaptureAt (48000.0)); }, without },
        { "CAPTURE again", [&] { setParameter (*p, ParamID::amp, captureAmp); }, without },
        { "the 44.1 kHz one restored", [&] { slot.restoreState (identityCaptureAt (44100.0)); }, with44k },
        { "RAVEN", [&] { setParameter (*p, ParamID::amp, ravenAmp); }, with44k },
        { "cleared", [&] { slot.clearCapture(); }, without },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        const int before = p->getLatencySamples();
        step.action();
        if (step.latency == before)
        {
            EXPECT_EQ (p->getLatencySamples(), before);
        }
        // A change reaches the host from the timer's next tick.
        ASSERT_TRUE (runMessagesUntil ([&] { return ! slot.isLoading() && p->getLatencySamples() == step.latency; }));
        // And stays, whichever amp plays.
        for (int round = 0; round < 5; ++round)
        {
            play (*p, rate, 0.03);
            ASSERT_EQ (p->getLatencySamples(), step.latency) << round;
        }
    }
    folder.deleteRecursively();
}

TEST (CaptureLatency, ADelayThatChangesCrossfadesWithoutAStep)
{
    // A 1 kHz sine at 0.5; at the switch another capture takes over, perhaps
    // with another amp choice at the same moment, or while bypassed. No sample
    // step may exceed the largest of the steady output's (before and after the
    // switch) by more than 30 %. A jump of the delay shows as a step whose
    // size depends on where in the sine's cycle it falls: each case switches
    // at three moments a third of a cycle apart, so one of them shows it.
    const double rate = 48000.0;
    const int block = 128; // 128 = 2 2/3 periods of the sine
    struct Case
    {
        const char* what;
        double before, after; // the capture's rate before and after the switch
        float ampBefore, ampAfter;
        bool bypassed;
    };
    const Case cases[] = {
        { "48 kHz to 44.1 kHz, CAPTURE", 48000.0, 44100.0, captureAmp, captureAmp, false },
        { "44.1 kHz to 48 kHz, CAPTURE", 44100.0, 48000.0, captureAmp, captureAmp, false },
        { "44.1 kHz to 48 kHz, RAVEN to CAPTURE", 44100.0, 48000.0, ravenAmp, captureAmp, false },
        { "48 kHz to 44.1 kHz, CAPTURE to RAVEN", 48000.0, 44100.0, captureAmp, ravenAmp, false },
        { "48 kHz to 44.1 kHz, RAVEN", 48000.0, 44100.0, ravenAmp, ravenAmp, false },
        { "48 kHz to 44.1 kHz, bypassed", 48000.0, 44100.0, captureAmp, captureAmp, true },
        { "44.1 kHz to 48 kHz, bypassed", 44100.0, 48000.0, captureAmp, captureAmp, true },
    };
    for (const auto& c : cases)
        for (const int switchBlock : { 70, 71, 72 })
        {
            SCOPED_TRACE (juce::String (c.what) + ", block " + juce::String (switchBlock));
            auto p = plainChain (c.ampBefore);
            setParameter (*p, ParamID::bypass, c.bypassed ? 1.0f : 0.0f);
            p->getCaptureSlot().restoreState (identityCaptureAt (c.before));
            p->prepareToPlay (rate, block);

            const int switchAt = switchBlock * block, settled = (int) (0.15 * rate), total = switchAt + 2 * settled;
            std::vector<float> out ((size_t) total);
            juce::AudioBuffer<float> io (2, block);
            juce::MidiBuffer midi;
            for (int start = 0; start + block <= total; start += block)
            {
                if (start == switchAt)
                {
                    p->getCaptureSlot().restoreState (identityCaptureAt (c.after));
                    setParameter (*p, ParamID::amp, c.ampAfter);
                }
                for (int i = 0; i < block; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        io.setSample (ch, i, 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * (start + i) / rate));
                p->processBlock (io, midi);
                std::copy (io.getReadPointer (0), io.getReadPointer (0) + block, out.begin() + start);
            }
            EXPECT_TRUE (runMessagesUntil ([&] { return p->getLatencySamples() == latencyWith (c.after, rate); }));

            const int end = total - total % block;
            const double steady = std::max (largestStep (out, settled, switchAt), largestStep (out, switchAt + settled, end));
            ASSERT_GT (steady, 0.01);
            EXPECT_LE (largestStep (out, switchAt, switchAt + settled), 1.3 * steady);
        }
}
