#include "PerSampleAmpReference.h"
#include "processor/amp/AmpStage.h"
#include "processor/stages/Boost.h"

#include "DemoPhrase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

// The boost and the built-in amp run over whole sub-blocks; these tests hold
// them to the per-sample code they replace and to themselves cut differently.
namespace
{
constexpr double hostRate = 48000.0;
constexpr int hostChunk = 128; // host samples per chunk, each with its own parameter snapshot
constexpr const char* ampNames[] = { "PLOVER", "EGRET", "RAVEN", "HERON" };

enum class Knobs
{
    still,
    sweeping,
    oneAtATime
};

struct Scenario
{
    int amp;
    int factor;
    Knobs knobs;
};

// What the chain's snapshot would hold at one chunk.
struct Targets
{
    std::array<float, 7> knobs;
    float boostOn;
    int chosenAmp;
};

// Still: every knob at noon, no boost, one amp. Sweeping: every knob moving at
// its own pace over its whole travel, the boost on from the start, fading out,
// in and out again, and a switch to another amp and back. One at a time: each
// knob in turn swings twice around noon while the others rest there, so each
// knob's own filters must follow it alone.
Targets targetsAt (const Scenario& s, int chunk, int chunkCount)
{
    Targets t { {}, 0.0f, s.amp };
    const int turn = chunkCount / (int) t.knobs.size();
    for (size_t k = 0; k < t.knobs.size(); ++k)
    {
        if (s.knobs == Knobs::sweeping)
            t.knobs[k] = (float) (0.5 + 0.5 * std::sin (2.0 * std::numbers::pi * chunk / (60.0 + 9.0 * (double) k)));
        else if (s.knobs == Knobs::oneAtATime && chunk / turn == (int) k)
            t.knobs[k] = (float) (0.5 + 0.45 * std::sin (4.0 * std::numbers::pi * (chunk % turn) / turn));
        else
            t.knobs[k] = 0.5f;
    }
    if (s.knobs == Knobs::sweeping)
    {
        t.boostOn = chunk < chunkCount / 6 || (chunk >= chunkCount / 3 && chunk < 2 * chunkCount / 3) ? 1.0f : 0.0f;
        t.chosenAmp = chunk >= 2 * chunkCount / 5 && chunk < 3 * chunkCount / 5 ? (s.amp + 2) % 4 : s.amp;
    }
    return t;
}

// The chain's code: each section over a whole sub-block.
struct BlockSections
{
    AmpStage amp;
    BoostState boost;

    void run (float* x, int n, Smoothed& boostAmount, float boostStep, int chosenAmp, std::vector<float>& boosted)
    {
        boost.process (x, n, boostAmount, boostStep);
        boosted.insert (boosted.end(), x, x + n);
        amp.process (x, n, chosenAmp, true);
    }
};

// The reference: one sample at a time through the boost, then the amp.
struct PerSampleSections
{
    reference::PerSampleAmpStage amp;
    BoostState boost;

    void run (float* x, int n, Smoothed& boostAmount, float boostStep, int chosenAmp, std::vector<float>& boosted)
    {
        for (int i = 0; i < n; ++i)
        {
            x[i] = reference::boostSample (boost, x[i], boostAmount, boostStep);
            boosted.push_back (x[i]);
            x[i] = amp.process (x[i], chosenAmp, true);
        }
    }
};

struct Rendered
{
    std::vector<float> boosted, amp;
};

// The oversampled signal through the boost and the amp as the chain's
// sub-block loop runs them: a snapshot per chunk, then per sub-block of 16
// host samples the knob step, the boost coefficients, the boost and the amp.
template <typename Sections>
Rendered render (const Scenario& s, const std::vector<float>& input)
{
    Sections sections;
    sections.amp.setRate (hostRate, s.factor);
    sections.amp.prepare (s.amp);
    sections.boost.setRate (hostRate * s.factor);

    const int chunkLength = hostChunk * s.factor, subBlock = 16 * s.factor;
    const int chunkCount = ((int) input.size() + chunkLength - 1) / chunkLength;
    const float boostStep = (1.0f - std::exp (-1.0f / (0.015f * (float) hostRate))) / (float) s.factor;

    std::array<Smoothed, 7> knobs;
    Smoothed boostAmount;
    const auto first = targetsAt (s, 0, chunkCount);
    for (size_t k = 0; k < knobs.size(); ++k)
        knobs[k].snapTo (first.knobs[k]);
    boostAmount.snapTo (first.boostOn);

    Rendered out;
    out.amp = input;
    for (int chunk = 0; chunk < chunkCount; ++chunk)
    {
        const auto targets = targetsAt (s, chunk, chunkCount);
        for (size_t k = 0; k < knobs.size(); ++k)
            knobs[k].target = targets.knobs[k];
        boostAmount.target = targets.boostOn;

        const int chunkEnd = std::min ((int) input.size(), (chunk + 1) * chunkLength);
        for (int start = chunk * chunkLength; start < chunkEnd; start += subBlock)
        {
            sections.amp.beginSubBlock (knobs);
            sections.boost.updateCoefficients (7.0f, 4.0f, 3.0f);
            sections.run (out.amp.data() + start, std::min (subBlock, chunkEnd - start), boostAmount, boostStep,
                          targets.chosenAmp, out.boosted);
        }
    }
    return out;
}

double relativeRmsError (const std::vector<float>& actual, const std::vector<float>& expected)
{
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        error += std::pow ((double) actual[i] - (double) expected[i], 2.0);
        energy += std::pow ((double) expected[i], 2.0);
    }
    return std::sqrt (error / energy);
}

// A second and a half of the demo phrase at the oversampled rate: the end of a
// single note and the attack of the strummed chord.
std::vector<float> phraseExcerpt (double rate)
{
    const auto phrase = sumira::host::makeDemoPhrase (rate);
    const float* samples = phrase.getReadPointer (0);
    return { samples + (size_t) (2.0 * rate), samples + (size_t) (3.5 * rate) };
}
} // namespace

TEST (AmpReference, SubBlocksMatchThePerSampleCode)
{
    for (const int factor : { 2, 4, 8 })
    {
        const auto input = phraseExcerpt (hostRate * factor);
        for (int amp = 0; amp < 4; ++amp)
            for (const auto knobs : { Knobs::still, Knobs::sweeping, Knobs::oneAtATime })
            {
                SCOPED_TRACE (testing::Message() << ampNames[amp] << " x" << factor << " knobs "
                                                 << (knobs == Knobs::still      ? "still"
                                                     : knobs == Knobs::sweeping ? "sweeping"
                                                                                : "one at a time"));
                const Scenario scenario { amp, factor, knobs };
                const auto actual = render<BlockSections> (scenario, input);
                const auto expected = render<PerSampleSections> (scenario, input);

                EXPECT_LT (relativeRmsError (actual.amp, expected.amp), 1.0e-6);
                if (knobs == Knobs::sweeping)
                    EXPECT_LT (relativeRmsError (actual.boosted, expected.boosted), 1.0e-6);
                else
                    EXPECT_EQ (actual.boosted, input); // the boost is off and passes bit for bit
            }
    }
}

TEST (AmpReference, OutputDoesNotDependOnWhereRunsAreCut)
{
    // The same signal in one piece and cut into runs of odd lengths, with the
    // boost fading in part-way: every sample must come out identical.
    constexpr double rate = hostRate * 4;
    const auto input = phraseExcerpt (rate);
    const AmpKnobs knobs { 0.8, 0.3, 0.6, 0.7, 0.4, 0.5, 0.6 };
    const int cuts[] = { 1, 3, 37, 128, 300, 4, 2 };

    for (int amp = 0; amp < 4; ++amp)
    {
        SCOPED_TRACE (ampNames[amp]);
        std::vector<std::vector<float>> boosted;
        std::vector<std::vector<double>> amped;
        for (const bool pieces : { false, true })
        {
            BoostState boost;
            boost.setRate (rate);
            boost.updateCoefficients (6.0f, 5.0f, 0.0f);
            Smoothed amount;
            amount.target = 1.0f;
            AmpModel model;
            model.setRate (rate);
            model.configure (amp, knobs);

            std::vector<float> x = input;
            std::vector<double> y (x.size());
            for (size_t start = 0, k = 0; start < x.size(); ++k)
            {
                const int n = pieces ? std::min (cuts[k % 7], (int) (x.size() - start)) : (int) x.size();
                boost.process (x.data() + start, n, amount, 1.0e-4f);
                std::copy (x.begin() + (long) start, x.begin() + (long) start + n, y.begin() + (long) start);
                model.process (y.data() + start, n);
                start += (size_t) n;
            }
            boosted.push_back (x);
            amped.push_back (y);
        }
        EXPECT_EQ (boosted[0], boosted[1]);
        EXPECT_EQ (amped[0], amped[1]);
    }
}
