#include "processor/amp/AmpModel.h"
#include "processor/dsp/OnePole.h"

#include "processor/dsp/DspCommon.h"
#include "processor/dsp/VectorTanh.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace
{
constexpr double kilo = 1.0e3, mega = 1.0e6, pico = 1.0e-12, nano = 1.0e-9;

double gainOf (double dB) noexcept
{
    return (double) dbToGain ((float) dB);
}

// Asymmetric stage saturation: the negative half clips softer by its softness.
double clipStage (double v, double softness) noexcept
{
    return v >= 0.0 ? std::tanh (v) : softness * std::tanh (v / softness);
}

// One sample through a section from state s: each section's own recurrence,
// which defines it (transposed direct form for the biquads and the tone stack).
double stepSection (const Biquad& bq, double* s, double x) noexcept
{
    const double y = bq.b0 * x + s[0];
    s[0] = bq.b1 * x - bq.a1 * y + s[1];
    s[1] = bq.b2 * x - bq.a2 * y;
    return y;
}

double stepSection (const ToneStack& ts, double* s, double x) noexcept
{
    const double y = ts.b0 * x + s[0];
    s[0] = ts.b1 * x - ts.a1 * y + s[1];
    s[1] = ts.b2 * x - ts.a2 * y + s[2];
    s[2] = ts.b3 * x - ts.a3 * y;
    return y;
}

double stepSection (const StageFilters& f, double* s, double x) noexcept
{
    const double high = x - onePoleStep (f.couplingCoef, s[0], x);
    return onePoleStep (f.lowPassCoef, s[1], high);
}

} // namespace

template <typename Coefficients, int States>
void AmpSection<Coefficients, States>::design (double outputGain) noexcept
{
    filter.design ([this] (double* s, double x) { return stepSection (coefficients, s, x); });
    if (outputGain != 1.0)
        filter.scaleOutput (outputGain);
}

template <typename Coefficients, int States>
void AmpSection<Coefficients, States>::settle (int phase) noexcept
{
    filter.settle ([this] (double* s, double x) { return stepSection (coefficients, s, x); }, phase);
}

// clang-format off
const std::array<AmpVoicing, 4> ampVoicings { {
    // PLOVER
    { 95.0, 950.0, 0.75, 6.0, 4.0, 4,
      { 2.6, 34.0, 18.0, 5.0 }, { 0.18, 0.28, 0.32, 0.22 }, { 0.62, 0.55, 0.55, 0.65 },
      { 20.0, 60.0, 40.0, 25.0 }, { 11000.0, 7000.0, 5800.0, 5200.0 },
      250.0 * kilo, 1.0 * mega, 25.0 * kilo, 47.0 * kilo, 250.0 * pico, 47.0 * nano, 22.0 * nano,
      95.0, 3200.0, 0.0, 0.18 },
    // EGRET
    { 45.0, 650.0, 0.6, 3.0, 2.0, 4,
      { 2.4, 40.0, 24.0, 7.0 }, { 0.22, 0.35, 0.38, 0.3 }, { 0.55, 0.5, 0.48, 0.6 },
      { 15.0, 35.0, 25.0, 20.0 }, { 13000.0, 9000.0, 7400.0, 6400.0 },
      250.0 * kilo, 250.0 * kilo, 10.0 * kilo, 100.0 * kilo, 250.0 * pico, 100.0 * nano, 47.0 * nano,
      80.0, 3600.0, 1.5, 0.38 },
    // RAVEN: three stages, the fourth column is never read
    { 70.0, 1150.0, 0.8, 5.0, 6.0, 3,
      { 2.8, 26.0, 13.0, 0.0 }, { 0.15, 0.24, 0.28, 0.0 }, { 0.65, 0.6, 0.6, 1.0 },
      { 25.0, 50.0, 30.0, 20.0 }, { 11000.0, 6800.0, 5800.0, 20000.0 },
      220.0 * kilo, 1.0 * mega, 22.0 * kilo, 33.0 * kilo, 470.0 * pico, 22.0 * nano, 22.0 * nano,
      105.0, 3000.0, 2.0, 0.24 },
    // HERON
    { 140.0, 820.0, 0.9, 7.5, 3.0, 4,
      { 2.6, 30.0, 22.0, 6.0 }, { 0.16, 0.26, 0.3, 0.2 }, { 0.6, 0.55, 0.55, 0.62 },
      { 30.0, 85.0, 55.0, 30.0 }, { 12000.0, 8000.0, 6400.0, 5600.0 },
      250.0 * kilo, 1.0 * mega, 25.0 * kilo, 56.0 * kilo, 470.0 * pico, 22.0 * nano, 22.0 * nano,
      90.0, 3300.0, -1.0, 0.08 },
} };
// clang-format on

const std::array<float, 4> ampTrimDb { 0.6f, -0.2f, -0.9f, 0.5f };

double ToneStack::magnitude (double f, double fs) const noexcept
{
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * f / fs); // z^-1
    const auto z2 = z1 * z1;
    const auto z3 = z2 * z1;
    const auto numerator = b0 + b1 * z1 + b2 * z2 + b3 * z3;
    const auto denominator = a0 + a1 * z1 + a2 * z2 + a3 * z3;
    return std::abs (numerator / denominator);
}

void designToneStack (ToneStack& ts, const AmpVoicing& v, double t, double m, double l, double fs)
{
    m = std::clamp (m, 0.001, 0.999);
    const double R1 = v.r1, R2 = v.r2, R3 = v.r3, R4 = v.r4;
    const double C1 = v.c1, C2 = v.c2, C3 = v.c3;
    const double m2 = m * m;

    const double b1 = t * C1 * R1 + m * C3 * R3 + l * (C1 * R2 + C2 * R2) + (C1 * R3 + C2 * R3);

    const double b2 = t * (C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4)
                      - m2 * (C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
                      + m * (C1 * C3 * R1 * R3 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
                      + l * (C1 * C2 * R1 * R2 + C1 * C2 * R2 * R4 + C1 * C3 * R2 * R4)
                      + l * m * (C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3)
                      + (C1 * C2 * R1 * R3 + C1 * C2 * R3 * R4 + C1 * C3 * R3 * R4);

    const double C123 = C1 * C2 * C3;
    const double b3 = l * m * (C123 * R1 * R2 * R3 + C123 * R2 * R3 * R4)
                      - m2 * (C123 * R1 * R3 * R3 + C123 * R3 * R3 * R4)
                      + m * (C123 * R1 * R3 * R3 + C123 * R3 * R3 * R4)
                      + t * C123 * R1 * R3 * R4
                      - t * m * C123 * R1 * R3 * R4
                      + t * l * C123 * R1 * R2 * R4;

    // The bass term includes C3 R2.
    const double a1 = (C1 * R1 + C1 * R3 + C2 * R3 + C2 * R4 + C3 * R4) + m * C3 * R3 + l * (C1 * R2 + C2 * R2 + C3 * R2);

    const double a2 = m * (C1 * C3 * R1 * R3 - C2 * C3 * R3 * R4 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
                      + l * m * (C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3)
                      - m2 * (C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
                      + l * (C1 * C2 * R2 * R4 + C1 * C2 * R1 * R2 + C1 * C3 * R2 * R4 + C2 * C3 * R2 * R4)
                      + (C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4 + C1 * C2 * R3 * R4 + C1 * C2 * R1 * R3 + C1 * C3 * R3 * R4
                         + C2 * C3 * R3 * R4);

    const double a3 = l * m * (C123 * R1 * R2 * R3 + C123 * R2 * R3 * R4)
                      - m2 * (C123 * R1 * R3 * R3 + C123 * R3 * R3 * R4)
                      + m * (C123 * R3 * R3 * R4 + C123 * R1 * R3 * R3 - C123 * R1 * R3 * R4)
                      + l * C123 * R1 * R2 * R4
                      + C123 * R1 * R3 * R4;

    // Bilinear transform, s = c (1 - z^-1) / (1 + z^-1).
    const double c = 2.0 * fs;
    const double c2 = c * c, c3 = c2 * c;

    const double B0 = -b1 * c - b2 * c2 - b3 * c3;
    const double B1 = -b1 * c + b2 * c2 + 3.0 * b3 * c3;
    const double B2 = b1 * c + b2 * c2 - 3.0 * b3 * c3;
    const double B3 = b1 * c - b2 * c2 + b3 * c3;

    const double D0 = -1.0 - a1 * c - a2 * c2 - a3 * c3;
    const double D1 = -3.0 - a1 * c + a2 * c2 + 3.0 * a3 * c3;
    const double D2 = -3.0 + a1 * c + a2 * c2 - 3.0 * a3 * c3;
    const double D3 = -1.0 + a1 * c - a2 * c2 + a3 * c3;

    ts.b0 = B0 / D0;
    ts.b1 = B1 / D0;
    ts.b2 = B2 / D0;
    ts.b3 = B3 / D0;
    ts.a0 = 1.0;
    ts.a1 = D1 / D0;
    ts.a2 = D2 / D0;
    ts.a3 = D3 / D0;
}

void AmpModel::setRate (double oversampledRate) noexcept
{
    rate = oversampledRate;
    normalisedFor = nullptr;
    reset();
}

void AmpModel::configure (int ampIndex, const AmpKnobs& k) noexcept
{
    settleSections();

    const double fs = rate;
    voicing = &ampVoicings[(size_t) std::clamp (ampIndex, 0, 3)];
    const AmpVoicing& v = *voicing;

    // What depends on the voicing and the rate alone is designed only when
    // either changed, and then every knob's sections with it; otherwise only
    // the sections of the knobs that moved, so a knob sweep redesigns just its
    // own filters.
    const bool fresh = normalisedFor != voicing;
    if (fresh)
    {
        designVoicing();
        normalisedFor = voicing;
    }
    const auto moved = [&] (double AmpKnobs::*knob) { return fresh || k.*knob != designedKnobs.*knob; };

    if (moved (&AmpKnobs::gain))
    {
        // Drive: -62 dB at gain 0, +14 dB at gain 1. Below 0 dB it attenuates the
        // second stage's input; above, it pushes the first stage and a treble shelf.
        const double g = k.gain;
        const double gdB = 96.8 * g - 62.0 - 20.8 * g * g;
        const double hot = std::max (gdB, 0.0);
        lowGain = gainOf (gdB - hot);
        preGain = gainOf (0.35 * hot);
        inputHighPass.design (preGain);
        designHighShelf (driveShelf.coefficients, fs, 650.0, 0.6, 0.65 * hot);
        driveShelf.design();

        // The bright cap's boost fades out as the drive approaches 0 dB.
        const double o = std::pow (std::max ((std::min (gainOf (gdB), 1.0) - 0.006) / 0.994, 0.0), 1.0 / 2.6);
        designHighShelf (brightShelf.coefficients, fs, 2200.0, 0.7, (1.0 - o) * (1.0 - o) * v.brightDb);
        brightShelf.design();
    }

    if (moved (&AmpKnobs::treble) || moved (&AmpKnobs::mid) || moved (&AmpKnobs::bass))
    {
        designToneStack (toneStack.coefficients, v, k.treble, k.mid, 0.3 * std::pow (k.bass, 1.5), fs);
        toneStack.design (toneNorm);
    }
    if (moved (&AmpKnobs::bass))
    {
        designLowShelf (bassShelf.coefficients, fs, 110.0, 0.7, (k.bass - 0.5) * 14.0);
        bassShelf.design();
    }
    if (moved (&AmpKnobs::mid))
    {
        designPeak (midPeak.coefficients, fs, 750.0, 0.7, (k.mid - 0.5) * 10.0);
        midPeak.design();
    }
    if (moved (&AmpKnobs::treble))
    {
        designHighShelf (trebleShelf.coefficients, fs, 2800.0, 0.7, (k.treble - 0.5) * 8.0);
        trebleShelf.design();
    }
    if (moved (&AmpKnobs::depth))
    {
        designPeak (depthPeak.coefficients, fs, v.depthHz, 0.9, 16.0 * std::pow (k.depth, 1.5));
        depthPeak.design();
    }
    if (moved (&AmpKnobs::presence))
    {
        designHighShelf (presenceShelf.coefficients, fs, v.presenceHz, 0.6, (k.presence - 0.5) * 18.0 + 2.0);
        presenceShelf.design();
    }
    if (moved (&AmpKnobs::master))
        masterGain = gainOf (26.0 * k.master - 16.0 + v.masterOffsetDb);

    designedKnobs = k;
}

void AmpModel::designVoicing() noexcept
{
    const double fs = rate;
    const AmpVoicing& v = *voicing;

    designHighPass (inputHighPass.coefficients, fs, v.inputHighPassHz, 0.6); // its weights follow with the drive
    designPeak (voicingPeak.coefficients, fs, v.peakHz, v.peakQ, v.peakDb);
    voicingPeak.design();

    for (size_t i = 0; i < 4; ++i)
    {
        stageFilters[i].coefficients = { onePoleCoefficient (fs, v.couplingHz[i]),
                                         onePoleCoefficient (fs, v.stageLowPassHz[i]) };
        stageFilters[i].design();
        stageOffset[i] = clipStage (v.stageBias[i], v.stageSoftness[i]);
    }

    // Loudness of the stack at noon, so the voicings' stacks sit at similar
    // levels; knob moves keep it.
    ToneStack noon;
    designToneStack (noon, v, 0.5, 0.5, 0.3 * std::pow (0.5, 1.5), fs);
    int count = 0;
    double sum = 0.0;
    for (double f = 150.0; f < 4000.0; f *= 1.12)
    {
        sum += noon.magnitude (f, fs);
        ++count;
    }
    toneNorm = sum > 0.0 ? count / sum : 1.0;

    designHighPass (outputHighPass.coefficients, fs, 25.0, 0.7);
    outputHighPass.design();

    sag = v.sagAmount;
    sagAttack = 1.0 - std::exp (-1.0 / (0.004 * fs));
    sagRelease = 1.0 - std::exp (-1.0 / (0.15 * fs));
}

void AmpModel::settleSections() noexcept
{
    for (auto* section : { &inputHighPass, &driveShelf, &voicingPeak, &brightShelf, &bassShelf, &midPeak, &trebleShelf,
                           &depthPeak, &presenceShelf, &outputHighPass })
        section->settle (blockPhase);
    for (auto& section : stageFilters)
        section.settle (blockPhase);
    toneStack.settle (blockPhase);
    blockPhase = 0;
}

void AmpModel::reset() noexcept
{
    for (auto* section : { &inputHighPass, &driveShelf, &voicingPeak, &brightShelf, &bassShelf, &midPeak, &trebleShelf,
                           &depthPeak, &presenceShelf, &outputHighPass })
        section->filter.clear();
    for (auto& section : stageFilters)
        section.filter.clear();
    toneStack.filter.clear();
    sagDivisor = 1.0;
    blockPhase = 0;
}

void AmpModel::process (double* samples, int count) noexcept
{
    for (int done = 0; done < count;)
    {
        // Whole blocks of four where the run allows, else the piece that
        // completes the current block (or all that is left of the run).
        const int left = count - done;
        const int n = blockPhase != 0 || left < 4 ? std::min (4 - blockPhase, left) : std::min (maxRun, left & ~3);
        double* x = samples + done;
        runInputFilters (x, n);
        for (size_t stage = 0; stage < (size_t) voicing->stageCount; ++stage)
            runGainStage (stage, x, n);
        runToneStackAndSag (x, n);
        runPowerClip (x, n);
        blockPhase = (blockPhase + n) & 3;
        done += n;
    }
}

void AmpModel::runInputFilters (double* x, int n) noexcept
{
    // The high-pass carries the drive's pre-gain in its weights. Whole blocks
    // go through the four sections one block at a time, so their states'
    // chains overlap.
    if (blockPhase != 0 || (n & 3) != 0)
    {
        for (auto* section : { &inputHighPass, &driveShelf, &voicingPeak, &brightShelf })
            section->filter.run (x, n, blockPhase);
        return;
    }

    auto highPass = inputHighPass.filter.loadState(), drive = driveShelf.filter.loadState(),
         peak = voicingPeak.filter.loadState(), bright = brightShelf.filter.loadState();
    for (int i = 0; i < n; i += 4)
    {
        auto y = inputHighPass.filter.block (x + i, highPass);
        y = driveShelf.filter.block (y, drive);
        y = voicingPeak.filter.block (y, peak);
        quad::store (x + i, brightShelf.filter.block (y, bright));
    }
    inputHighPass.filter.storeState (highPass);
    driveShelf.filter.storeState (drive);
    voicingPeak.filter.storeState (peak);
    brightShelf.filter.storeState (bright);
}

void AmpModel::runGainStage (std::size_t stage, double* x, int n) noexcept
{
    const AmpVoicing& v = *voicing;
    const double gain = v.stageGain[stage], drive = stage == 1 ? lowGain : 1.0;
    const double bias = v.stageBias[stage], softness = v.stageSoftness[stage], offset = stageOffset[stage];

    // The saturation is tanh (level), or softness * tanh (level / softness)
    // below zero: every argument, every tanh, then every clipped value, which
    // the stage inverts and takes its bias offset from.
    for (int i = 0; i < n; ++i)
    {
        const double l = bias + x[i] * gain * drive;
        const double soft = l / softness;
        level[(size_t) i] = l;
        shaped[(size_t) i] = l >= 0.0 ? l : soft;
    }
    tanhInPlace (shaped.data(), n);
    for (int i = 0; i < n; ++i)
    {
        const double t = shaped[(size_t) i], soft = softness * t;
        x[i] = offset - (level[(size_t) i] >= 0.0 ? t : soft);
    }

    // The coupling high-pass, then the stage's low-pass.
    stageFilters[stage].filter.run (x, n, blockPhase);
}

void AmpModel::runToneStackAndSag (double* x, int n) noexcept
{
    const double master = masterGain, attack = sagAttack, release = sagRelease;
    const double attackKeep = 1.0 - attack, releaseKeep = 1.0 - release;
    // The sag's share of each new |y| in the next divisor, per unit of |y| before the master.
    const double attackPull = attack * sag * master, releasePull = release * sag * master;
    double divisor = sagDivisor;

    // Power stage: the supply sags with the previous sample's envelope e,
    // y = master x / (1 + sag e). The envelope follows |y| at the attack rate
    // while |y| is above it and at the (slower) release rate otherwise: exactly
    // the larger of the two candidate steps. Stepped as the divisor
    // d = 1 + sag e itself, each candidate is (1 - rate) d + rate
    // + rate sag master |x| / d, so one division and one multiply-add stand
    // between a sample's divisor and the next.
    const auto sagSamples = [&] (double* y, int count) {
        for (int i = 0; i < count; ++i)
        {
            const double reciprocal = 1.0 / divisor;
            const double level = std::abs (y[i]);
            const double attackNext = std::fma (attackPull * level, reciprocal, std::fma (attackKeep, divisor, attack));
            const double releaseNext = std::fma (releasePull * level, reciprocal, std::fma (releaseKeep, divisor, release));
            y[i] = (master * y[i]) * reciprocal;
            divisor = std::max (attackNext, releaseNext);
        }
    };

    // The stack carries its loudness normaliser in its weights. Whole blocks
    // go through the stack and the equaliser one block at a time, interleaved
    // with the sag of each block, so the filters' work fills the time the sag
    // waits on its division.
    if (blockPhase != 0 || (n & 3) != 0)
    {
        toneStack.filter.run (x, n, blockPhase);
        for (auto* section : { &bassShelf, &midPeak, &trebleShelf, &depthPeak, &presenceShelf })
            section->filter.run (x, n, blockPhase);
        sagSamples (x, n);
    }
    else
    {
        auto stack = toneStack.filter.loadState(), bass = bassShelf.filter.loadState(),
             mid = midPeak.filter.loadState(), treble = trebleShelf.filter.loadState(),
             depth = depthPeak.filter.loadState(), presence = presenceShelf.filter.loadState();
        for (int i = 0; i < n; i += 4)
        {
            auto y = toneStack.filter.block (x + i, stack);
            y = bassShelf.filter.block (y, bass);
            y = midPeak.filter.block (y, mid);
            y = trebleShelf.filter.block (y, treble);
            y = depthPeak.filter.block (y, depth);
            quad::store (x + i, presenceShelf.filter.block (y, presence));
            sagSamples (x + i, 4);
        }
        toneStack.filter.storeState (stack);
        bassShelf.filter.storeState (bass);
        midPeak.filter.storeState (mid);
        trebleShelf.filter.storeState (treble);
        depthPeak.filter.storeState (depth);
        presenceShelf.filter.storeState (presence);
    }
    sagDivisor = divisor;
}

void AmpModel::runPowerClip (double* x, int n) noexcept
{
    std::copy (x, x + n, shaped.begin());
    tanhInPlace (shaped.data(), n);
    for (int i = 0; i < n; ++i)
        x[i] = 0.8 * shaped[(size_t) i] + 0.2 * x[i] / (1.0 + std::abs (x[i]));
    outputHighPass.filter.run (x, n, blockPhase);
}
