#pragma once

#include "processor/dsp/Biquad.h"
#include "processor/amp/FourSampleFilter.h"

#include <array>
#include <cstddef>

// The seven amp knobs as 0..1 values, in the chain's knob order.
struct AmpKnobs
{
    double gain = 0.5, bass = 0.5, mid = 0.5, treble = 0.5, presence = 0.5, depth = 0.5, master = 0.5;
};

// The constants that make one built-in amp out of the shared model.
struct AmpVoicing
{
    double inputHighPassHz;
    double peakHz, peakQ, peakDb;
    double brightDb; // bright-cap boost at low drive
    int stageCount;
    std::array<double, 4> stageGain, stageBias, stageSoftness, couplingHz, stageLowPassHz;
    double r1, r2, r3, r4; // tone stack: treble pot, bass pot, mid pot, slope resistor (ohms)
    double c1, c2, c3;     // tone stack capacitors (farads)
    double depthHz, presenceHz;
    double masterOffsetDb;
    double sagAmount;
};

// PLOVER, EGRET, RAVEN, HERON, in amp-choice order.
extern const std::array<AmpVoicing, 4> ampVoicings;
// Output trim of each built-in amp, so the four sit at similar loudness.
extern const std::array<float, 4> ampTrimDb;

// A third-order section in transposed direct form (a0 = 1).
struct ToneStack
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    double a0 = 1.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y + s3;
        s3 = b3 * x - a3 * y;
        return y;
    }

    void clear() noexcept { s1 = s2 = s3 = 0.0; }

    // |H(e^jw)| at w = 2 pi f / fs.
    double magnitude (double f, double fs) const noexcept;
};

// The passive treble/bass/mid network, digitised by the bilinear transform.
// t and m are the treble and mid pot positions (m is kept off the pot's ends),
// l the bass value.
void designToneStack (ToneStack&, const AmpVoicing&, double t, double m, double l, double fs);

// One stage's pair of one-pole filters after its clipper: the coupling
// high-pass (the input less a one-pole low-pass) and the stage's low-pass.
struct StageFilters
{
    double couplingCoef = 0.0, lowPassCoef = 0.0;
};

// A linear section of the amp: its coefficients, which the designers write and
// whose one-sample step defines the filter, and the four-sample form that runs it.
template <typename Coefficients, int States>
struct AmpSection
{
    Coefficients coefficients;
    FourSampleFilter<States> filter;

    // After the coefficients changed (and the filter was settled): new weights,
    // with a gain after the section folded in.
    void design (double outputGain = 1.0) noexcept;
    // Before the coefficients change, at `phase` within the running block.
    void settle (int phase) noexcept;
};

// One built-in amplifier in double precision at the oversampled rate. It runs
// over whole runs of samples: within a run its coefficients are fixed and every
// section but the power stage's sag is feed-forward, so each section goes over
// the run in turn, its linear filters four samples at a time, and each clipping
// stage takes its tanh for the whole run at once.
class AmpModel
{
public:
    // The longest run taken in one pass; longer runs are cut into pieces.
    static constexpr int maxRun = 128;

    // A new rate clears the states and makes the next configure renormalise the tone stack.
    void setRate (double oversampledRate) noexcept;

    // Derives every coefficient from the voicing (index clamped to 0..3) and the knobs.
    void configure (int ampIndex, const AmpKnobs&) noexcept;

    // Clears every filter state and the sag envelope; coefficients stay.
    void reset() noexcept;

    // Runs `count` oversampled samples through the amp, in place.
    void process (double* samples, int count) noexcept;

private:
    // The coefficients that depend on the voicing and the rate only.
    void designVoicing() noexcept;
    // Brings every linear section to the end of the samples it has received,
    // before coefficients change in the middle of a block of four.
    void settleSections() noexcept;

    // The passes over one run: whole blocks of four, or a piece of one block
    // (from blockPhase on), in signal order.
    void runInputFilters (double* x, int n) noexcept;
    void runGainStage (std::size_t stage, double* x, int n) noexcept;
    void runToneStackAndSag (double* x, int n) noexcept;
    void runPowerClip (double* x, int n) noexcept;

    double rate = 192000.0;
    const AmpVoicing* voicing = &ampVoicings[0];
    // The voicing toneNorm and the other voicing-only coefficients were designed
    // for at this rate; null: stale.
    const AmpVoicing* normalisedFor = nullptr;
    AmpKnobs designedKnobs; // the knobs the sections were last designed for

    AmpSection<Biquad, 2> inputHighPass, driveShelf, voicingPeak, brightShelf;
    std::array<AmpSection<StageFilters, 2>, 4> stageFilters;
    std::array<double, 4> stageOffset {}; // each stage's clip of its own bias, removed from its output
    AmpSection<ToneStack, 3> toneStack;
    double toneNorm = 1.0;
    AmpSection<Biquad, 2> bassShelf, midPeak, trebleShelf, depthPeak, presenceShelf, outputHighPass;

    double lowGain = 0.2, preGain = 1.0;
    double masterGain = 1.0, sag = 0.0, sagAttack = 0.01, sagRelease = 0.001;
    // The power stage's supply, kept as the divisor 1 + sag * envelope rather
    // than as the envelope (its followers' rates are the attack and release).
    double sagDivisor = 1.0;

    // Position of the next sample within its block of four, the same for every section.
    int blockPhase = 0;

    // Scratch of one run: a clipping stage's input level and its tanh argument,
    // then tanh itself.
    std::array<double, maxRun> level {}, shaped {};
};
