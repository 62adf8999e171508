#include "PlainChain.h"
#include "ProcessorHarness.h"
#include "support/SignalChecks.h"

#include <cmath>

using namespace testsupport;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128; // 2 2/3 periods of a 1 kHz sine

struct Amp
{
    const char* name;
    float index;
};
const Amp amps[] = { { "CAPTURE", 4.0f }, { "PLOVER", 0.0f }, { "EGRET", 1.0f }, { "RAVEN", 2.0f }, { "HERON", 3.0f } };

struct QualityChange
{
    const char* name;
    float from, to;
};
const QualityChange qualityChanges[] = { { "8x to 2x", 2.0f, 0.0f }, { "2x to 8x", 0.0f, 2.0f }, { "8x to 4x", 2.0f, 1.0f } };

// A 1 kHz sine at 0.5 through the chain with nothing but the amp in its way
// (CAPTURE plays an identity capture at the host's rate); the quality moves
// at the start of the given block. Returns the left output.
std::vector<float> renderQualityChange (const Amp& amp, const QualityChange& change, bool bypassed, int switchAt,
                                        int total)
{
    ProcessorHarness h (rate, block);
    clearTheWay (*h.processor, amp.index);
    h.set (ParamID::bypass, bypassed ? 1.0f : 0.0f);
    h.set (ParamID::quality, change.from);
    if (amp.index == 4.0f)
        h.processor->getCaptureSlot().restoreState (identityCaptureAt (rate));
    h.prepare();

    std::vector<float> sine ((size_t) total);
    for (int i = 0; i < total; ++i)
        sine[(size_t) i] = 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * i / rate);
    return h.run (sine, [&] (int start) {
        if (start == switchAt)
            h.set (ParamID::quality, change.to);
    })[0];
}
} // namespace

TEST (QualityChange, NeverStepsTheOutputWithAnyAmpBypassedOrNot)
{
    // The oversamplers restart and their delay moves; neither may show as a
    // step. No sample step after the change may exceed the largest of the
    // steady output's (before the change and once it has settled) by more
    // than 30 %. Where in the sine's cycle a jump falls decides how large a
    // step it makes: each case changes at three moments a third of a cycle
    // apart, so one of them shows it.
    const int settled = (int) (0.1 * rate);
    for (const auto& amp : amps)
        for (const auto& change : qualityChanges)
            for (const bool bypassed : { false, true })
                for (const int switchBlock : { 70, 71, 72 })
                {
                    SCOPED_TRACE (juce::String (amp.name) + ", " + change.name + (bypassed ? ", bypassed" : "")
                                  + ", block " + juce::String (switchBlock));
                    const int switchAt = switchBlock * block, total = switchAt + 2 * settled;
                    const auto out = renderQualityChange (amp, change, bypassed, switchAt, total);

                    const double steady = std::max (largestStep (out, (size_t) settled, (size_t) switchAt),
                                                    largestStep (out, (size_t) (switchAt + settled), out.size()));
                    ASSERT_GT (steady, 0.01);
                    const double atTheChange = largestStep (out, (size_t) switchAt, (size_t) (switchAt + settled));
                    EXPECT_LE (atTheChange, 1.3 * steady) << "ratio " << atTheChange / steady;
                }
}
