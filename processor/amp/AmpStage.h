#pragma once

#include "processor/amp/AmpModel.h"
#include "processor/dsp/DspCommon.h"

#include <array>

// The built-in amp as the chain runs it: the model, the smoothing of the seven
// amp knobs once per 16 host samples, the fade when the chosen amp changes and
// each amp's output trim. Audio thread only, after prepare.
class AmpStage
{
public:
    // Quality or host-rate change: the model runs at hostRate * factor from now
    // on, with cleared states and a fresh loudness normalisation.
    void setRate (double hostRate, int factor) noexcept;

    // After a prepare: start on the given built-in amp, fully faded in.
    void prepare (int builtInIndex) noexcept;

    // At each sub-block start: smooths the knobs and reconfigures the model when
    // they moved (or the voicing is dirty).
    void beginSubBlock (std::array<Smoothed, 7>& knobs) noexcept { followKnobs (knobs, glideKnobs (knobs)); }

    // The two halves of beginSubBlock, for knobs that several stages follow:
    // one step of the knobs' glide (true when one moved), then the model
    // reconfigured when they moved or the voicing is dirty.
    bool glideKnobs (std::array<Smoothed, 7>& knobs) const noexcept;
    void followKnobs (const std::array<Smoothed, 7>& knobs, bool moved) noexcept;

    // The oversampled samples of one sub-block, in place: the boost's output in,
    // the amp's out. chosenAmp is the amp parameter (0..4); CAPTURE (4) keeps
    // the built-in amp that is running. When the built-in path is inactive the
    // model is not run, its state stays frozen and the samples become silence.
    void process (float* samples, int count, int chosenAmp, bool builtInActive) noexcept;

    int index() const noexcept { return ampIndex; }
    float fade() const noexcept { return ampFade; }

private:
    // One sample of the switch fade toward `target`; true when the switch
    // completes at this sample (the index and trim are then the new amp's).
    bool stepFade (int target) noexcept;

    AmpModel model;
    AmpKnobs knobValues;
    int ampIndex = 0;
    float ampFade = 1.0f;
    bool voicingDirty = true;
    // The knobs move once per 16 host samples (a sub-block), with a 30 ms time constant.
    static constexpr int knobStepSamples = 16;
    float knobRate = 0.0f;
    float fadeStep = 0.0f;  // 8 ms at the oversampled rate
    double trimGain = 1.0;

    // Scratch of one run: the model's samples and each sample's fade.
    std::array<double, AmpModel::maxRun> run {};
    std::array<float, AmpModel::maxRun> fades {};
};
