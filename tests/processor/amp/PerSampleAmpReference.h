/*
 * Per-sample reference for the built-in amp, its switch fade and the boost. PerSampleAmp needs
 * setRate before configure, because configure designs every filter for the stored rate; process
 * then takes one sample through the input filters, the clipping stages, the tone stack and tone
 * filters, master gain with sag, a soft clip and an output high-pass. PerSampleAmpStage wraps the
 * model: beginSubBlock smooths the seven knobs and reconfigures only on change, and process adds
 * the fade and trim when the chosen amp changes. boostSample works directly on a BoostState's
 * coefficients and states.
 */
#pragma once

// The built-in amp, its switch fade and the boost as they were first written:
// one oversampled sample at a time, every filter and every tanh in turn, with
// the library's scalar tanh. The chain runs them over whole sub-blocks; this
// is the reference its output is held to. The shared pieces (voicings, trims,
// filter designers, tone stack design, one-pole form, boost coefficients) are
// the plug-in's own.

#include "processor/amp/AmpModel.h"
#include "processor/stages/Boost.h"
#include "processor/dsp/DspCommon.h"
#include "processor/dsp/OnePole.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace reference
{
inline double gainOf (double dB)
{
    // Goes through the float dbToGain, so the result has float precision.
    return (double) dbToGain ((float) dB);
}

inline double clipStage (double v, double softness)
{
    // Odd-shaped clip: the positive side saturates at 1, while the negative side saturates at
    // -softness; near zero both slopes are 1. With softness 0.5, v = -10 gives about -0.5.
    return v >= 0.0 ? std::tanh (v) : softness * std::tanh (v / softness);
}

inline double process (Biquad& bq, double x)
{
    const double y = bq.b0 * x + bq.s1;
    bq.s1 = bq.b1 * x - bq.a1 * y + bq.s2;
    bq.s2 = bq.b2 * x - bq.a2 * y;
    return y;
}

inline double process (ToneStack& ts, double x)
{
    const double y = ts.b0 * x + ts.s1;
    ts.s1 = ts.b1 * x - ts.a1 * y + ts.s2;
    ts.s2 = ts.b2 * x - ts.a2 * y + ts.s3;
    ts.s3 = ts.b3 * x - ts.a3 * y;
    return y;
}

class PerSampleAmp
{
public:
    void setRate (double oversampledRate)
    {
        rate = oversampledRate;
        // Clearing normalisedFor makes the next configure recompute toneNorm for the new rate.
        normalisedFor = nullptr;
        reset();
    }

    void configure (int ampIndex, const AmpKnobs& k)
    {
        const double fs = rate;
        voicing = &ampVoicings[(size_t) std::clamp (ampIndex, 0, 3)];
        const AmpVoicing& v = *voicing;

        designHighPass (inputHighPass, fs, v.inputHighPassHz, 0.6);
        designPeak (voicingPeak, fs, v.peakHz, v.peakQ, v.peakDb);

        const double g = k.gain;
        // Gain taper in dB: g = 0 gives -62, g = 0.5 gives -18.8, and g = 1 gives 14. Below 0 dB
        // all of it lands in lowGain at the second stage; above 0 dB, lowGain is unity and the
        // excess is split, with 35% going to preGain and 65% to the drive shelf (at g = 1: 4.9 dB
        // and 9.1 dB).
        const double gdB = 96.8 * g - 62.0 - 20.8 * g * g;
        const double hot = std::max (gdB, 0.0);
        lowGain = gainOf (gdB - hot);
        preGain = gainOf (0.35 * hot);
        designHighShelf (driveShelf, fs, 650.0, 0.6, 0.65 * hot);

        // o rises from 0 to 1 as the capped linear gain goes from 0.006 to 1. The bright shelf's
        // dB scales by (1 - o)^2, giving the full brightDb at o = 0 and none at o = 1.
        const double o = std::pow (std::max ((std::min (gainOf (gdB), 1.0) - 0.006) / 0.994, 0.0), 1.0 / 2.6);
        designHighShelf (brightShelf, fs, 2200.0, 0.7, (1.0 - o) * (1.0 - o) * v.brightDb);

        for (size_t i = 0; i < 4; ++i)
        {
            couplingCoef[i] = onePoleCoefficient (fs, v.couplingHz[i]);
            stageLowPassCoef[i] = onePoleCoefficient (fs, v.stageLowPassHz[i]);
            // Each stage's output at bias alone; process subtracts it, so zero input gives zero
            // stage output.
            stageOffset[i] = clipStage (v.stageBias[i], v.stageSoftness[i]);
        }

        // Bass is tapered before the stack: 0.5 becomes 0.3 * 0.354, or about 0.106.
        designToneStack (toneStack, v, k.treble, k.mid, 0.3 * std::pow (k.bass, 1.5), fs);

        // The noon stack's average magnitude over log-spaced points from 150 Hz to 4 kHz sets
        // toneNorm to its inverse. It is recomputed only on a new voicing or after setRate, not on
        // knob moves.
        if (normalisedFor != voicing)
        {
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
            normalisedFor = voicing;
        }

        designLowShelf (bassShelf, fs, 110.0, 0.7, (k.bass - 0.5) * 14.0);
        designPeak (midPeak, fs, 750.0, 0.7, (k.mid - 0.5) * 10.0);
        designHighShelf (trebleShelf, fs, 2800.0, 0.7, (k.treble - 0.5) * 8.0);
        designPeak (depthPeak, fs, v.depthHz, 0.9, 16.0 * std::pow (k.depth, 1.5));
        // At presence 0 the shelf is -7 dB and at 1 it is +11 dB.
        designHighShelf (presenceShelf, fs, v.presenceHz, 0.6, (k.presence - 0.5) * 18.0 + 2.0);
        designHighPass (outputHighPass, fs, 25.0, 0.7);

        masterGain = gainOf (26.0 * k.master - 16.0 + v.masterOffsetDb);
        sag = v.sagAmount;
        // One-pole coefficients with 4 ms and 150 ms time constants at the oversampled rate.
        sagAttack = 1.0 - std::exp (-1.0 / (0.004 * fs));
        sagRelease = 1.0 - std::exp (-1.0 / (0.15 * fs));
    }

    void reset()
    {
        // Clears filter states only; the coefficients and toneNorm stay as configured.
        for (auto* bq : { &inputHighPass, &driveShelf, &voicingPeak, &brightShelf, &bassShelf, &midPeak, &trebleShelf,
                          &depthPeak, &presenceShelf, &outputHighPass })
            bq->clear();
        couplingState.fill (0.0);
        stageLowPassState.fill (0.0);
        toneStack.clear();
        sagEnvelope = 0.0;
    }

    double process (double x)
    {
        const AmpVoicing& v = *voicing;

        x = reference::process (inputHighPass, x) * preGain;
        x = reference::process (driveShelf, x);
        x = reference::process (voicingPeak, x);
        x = reference::process (brightShelf, x);

        for (size_t stage = 0; stage < (size_t) v.stageCount; ++stage)
        {
            double s = x * v.stageGain[stage];
            if (stage == 1)
                s *= lowGain;
            // Inverting stage; the coupling step subtracts its one-pole output from u, and the
            // stage's low-pass then follows.
            const double u = -(clipStage (v.stageBias[stage] + s, v.stageSoftness[stage]) - stageOffset[stage]);
            const double h = u - onePoleStep (couplingCoef[stage], couplingState[stage], u);
            x = onePoleStep (stageLowPassCoef[stage], stageLowPassState[stage], h);
        }

        x = reference::process (toneStack, x) * toneNorm;

        x = reference::process (bassShelf, x);
        x = reference::process (midPeak, x);
        x = reference::process (trebleShelf, x);
        x = reference::process (depthPeak, x);
        x = reference::process (presenceShelf, x);

        // The gain uses the envelope from before this sample, and the envelope is updated
        // afterwards from |x| after gain, rising with sagAttack and falling with sagRelease.
        x = masterGain / (1.0 + sag * sagEnvelope) * x;
        const double level = std::abs (x);
        sagEnvelope += (level - sagEnvelope) * (level > sagEnvelope ? sagAttack : sagRelease);

        // Both terms stay below 1 in magnitude, so the result is bounded by 1 before the output
        // high-pass.
        x = 0.8 * std::tanh (x) + 0.2 * x / (1.0 + std::abs (x));
        return reference::process (outputHighPass, x);
    }

private:
    double rate = 192000.0;
    const AmpVoicing* voicing = &ampVoicings[0];
    const AmpVoicing* normalisedFor = nullptr;

    Biquad inputHighPass, driveShelf, voicingPeak, brightShelf;
    std::array<double, 4> couplingCoef {}, couplingState {};
    std::array<double, 4> stageLowPassCoef {}, stageLowPassState {};
    std::array<double, 4> stageOffset {};
    ToneStack toneStack;
    double toneNorm = 1.0;
    Biquad bassShelf, midPeak, trebleShelf, depthPeak, presenceShelf, outputHighPass;

    double lowGain = 0.2, preGain = 1.0;
    double masterGain = 1.0, sag = 0.0, sagEnvelope = 0.0, sagAttack = 0.01, sagRelease = 0.001;
};

// The chain's amp stage: knob smoothing once per sub-block, the 8 ms switch
// fade and the trim, one sample at a time.
class PerSampleAmpStage
{
public:
    void setRate (double hostRate, int factor)
    {
        model.setRate (hostRate * factor);
        // One smoothing step per 16 host samples, with a 30 ms time constant.
        knobRate = 1.0f - std::exp (-16.0f / (0.03f * (float) hostRate));
        // Per oversampled sample: at 48 kHz and factor 4, 1/1536, so a full fade takes 8 ms.
        fadeStep = 1.0f / (0.008f * (float) hostRate * (float) factor);
        voicingDirty = true;
    }

    void prepare (int builtInIndex)
    {
        // An index of 4 or more starts on amp 3.
        ampIndex = std::clamp (builtInIndex, 0, 3);
        ampFade = 1.0f;
        trimGain = trimFor (ampIndex);
        voicingDirty = true;
    }

    void beginSubBlock (std::array<Smoothed, 7>& knobs)
    {
        bool moved = false;
        for (auto& knob : knobs)
        {
            // Knobs within 1e-5 of their target snap to it; the model is reconfigured only if some
            // knob stepped or a rate or prepare left it dirty.
            if (std::abs (knob.target - knob.current) < 1.0e-5f)
                knob.current = knob.target;
            else
            {
                knob.step (knobRate);
                moved = true;
            }
        }
        if (! moved && ! voicingDirty)
            return;
        knobValues = { knobs[0].current, knobs[1].current, knobs[2].current, knobs[3].current,
                       knobs[4].current, knobs[5].current, knobs[6].current };
        model.configure (ampIndex, knobValues);
        voicingDirty = false;
    }

    float process (float x, int chosenAmp, bool builtInActive)
    {
        const double y = builtInActive ? model.process ((double) x) : 0.0;
        // A chosenAmp of 4 or more keeps the running amp, and negative values clamp to 0.
        const int target = chosenAmp < 4 ? std::clamp (chosenAmp, 0, 3) : ampIndex;
        if (target != ampIndex)
        {
            // The old model keeps running while fading down. On the sample where the fade reaches
            // 0, y is still the old model's output times 0, and the new amp starts from cleared
            // states with the last smoothed knobs.
            ampFade -= fadeStep;
            if (ampFade <= 0.0f)
            {
                ampIndex = target;
                ampFade = 0.0f;
                trimGain = trimFor (ampIndex);
                model.reset();
                model.configure (ampIndex, knobValues);
            }
        }
        else if (ampFade < 1.0f)
        {
            // Fades back up by the same step until it reaches 1.
            ampFade = std::min (ampFade + fadeStep, 1.0f);
        }
        return (float) (y * ampFade * trimGain);
    }

private:
    static double trimFor (int index) { return (double) dbToGain (ampTrimDb[(size_t) std::clamp (index, 0, 3)]); }

    PerSampleAmp model;
    AmpKnobs knobValues;
    int ampIndex = 0;
    float ampFade = 1.0f;
    bool voicingDirty = true;
    float knobRate = 0.0f;
    float fadeStep = 0.0f;
    double trimGain = 1.0;
};

// One oversampled sample of the boost, on the coefficients and states of `boost`.
inline float boostSample (BoostState& boost, float x, Smoothed& amount, float step)
{
    // The amount is stepped on every sample, including bypassed ones. At or below 1e-4 the input
    // passes bit for bit and the filter states stay untouched.
    amount.step (step);
    if (amount.current <= 1.0e-4f)
        return x;
    const double in = x;
    const double low = onePoleStep (boost.splitCoef, boost.splitState, in);
    const double c = onePoleStep (boost.clipCoef, boost.clipState, (in - low) * boost.driveGain);
    // Soft clip bounded to plus or minus 0.6, with unit slope near zero.
    const double s = 0.6 * std::tanh (c / 0.6);
    const double y = onePoleStep (boost.toneCoef, boost.toneState, in + s);
    // Crossfades by amount between the dry input and the levelled boost output.
    return (float) (in + (y * boost.levelGain - in) * (double) amount.current);
}
} // namespace reference
