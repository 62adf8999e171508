#include "PlainChain.h"
#include "ProcessorHarness.h"
#include "support/SavedState.h"
#include "support/SignalChecks.h"

#include <cmath>
#include <functional>

using namespace testsupport;

namespace
{
constexpr int block = 256;
constexpr double toneHz = 1000.0;

// CAPTURE (or another amp) with nothing else in the way, the cuts wide open.
void plainCapturePath (ProcessorHarness& h, float amp)
{
    clearTheWay (*h.processor, amp);
    h.set (ParamID::lowCut, 20.0f);
    h.set (ParamID::highCut, 20000.0f);
}

// A project that plays an identity capture whose model runs at 48 kHz.
juce::MemoryBlock captureProject()
{
    ProcessorHarness saver;
    plainCapturePath (saver, 4.0f);
    saver.processor->getCaptureSlot().restoreState (identityCaptureAt (48000.0));
    return savedState (*saver.processor);
}

std::vector<float> tone (double rate, double seconds, float level = 0.25f)
{
    std::vector<float> x ((size_t) (seconds * rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = level * (float) std::sin (2.0 * M_PI * toneHz * (double) i / rate);
    return x;
}
} // namespace

TEST (CaptureArrival, ACapturePostedAfterPrepareStartsAtFullLevel)
{
    // Nothing but silence has been played since prepare when the capture
    // arrives: there is nothing to crossfade from, so it plays at its own
    // level, its make-up included, from the first block. A tone started
    // with it is within 0.1 dB of its steady level in every window of two
    // periods from 5 ms on.
    struct Case
    {
        const char* what;
        double rate;
        std::function<void (ProcessorHarness&)> beforePrepare, afterPrepare;
    };
    const auto project = captureProject();
    const auto restoreProject = [&project] (ProcessorHarness& h) { restoreState (*h.processor, project); };
    const Case cases[] = {
        { "the rate changes and the capture is rebuilt for it", 44100.0,
          [] (ProcessorHarness& h) {
              plainCapturePath (h, 4.0f);
              h.processor->getCaptureSlot().restoreState (identityCaptureAt (48000.0));
              h.processor->prepareToPlay (48000.0, block);
              h.run (tone (48000.0, 0.2)); // played, then the host moves to another rate
          },
          {} },
        { "a project restored after prepare, CAPTURE chosen", 48000.0,
          [] (ProcessorHarness& h) { plainCapturePath (h, 4.0f); }, restoreProject },
        { "a project restored after prepare and blocks of silence", 48000.0,
          [] (ProcessorHarness& h) { plainCapturePath (h, 4.0f); },
          [&] (ProcessorHarness& h) {
              h.run (std::vector<float> (4 * block, 0.0f));
              restoreProject (h);
          } },
        { "a project with CAPTURE restored into a built-in amp after prepare", 48000.0,
          [] (ProcessorHarness& h) { plainCapturePath (h, 2.0f); }, restoreProject },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessorHarness h (c.rate, block);
        c.beforePrepare (h);
        h.prepare();
        if (c.afterPrepare)
            c.afterPrepare (h);

        const auto out = h.run (tone (c.rate, 1.0))[0];
        ASSERT_TRUE (h.processor->getCapturePlayer().hasCapture.load());
        EXPECT_LE (largestLevelDeparture (out, c.rate, toneHz, 0.005), 0.1);
    }
}
