#include "processor/amp/AmpModel.h"
#include "processor/amp/AmpStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace
{
constexpr const char* ampNames[] = { "PLOVER", "EGRET", "RAVEN", "HERON" };

double toDb (double x)
{
    return 20.0 * std::log10 (x);
}

AmpKnobs knobsWith (double value)
{
    return { value, value, value, value, value, value, value };
}

// Runs a signal through the model in runs of a few odd lengths, as the chain's
// sub-blocks and chunk ends cut it.
std::vector<double> runModel (AmpModel& model, std::vector<double> signal)
{
    const int lengths[] = { 128, 37, 64, 1, 200 };
    for (size_t start = 0, k = 0; start < signal.size(); ++k)
    {
        const int n = std::min (lengths[k % 5], (int) (signal.size() - start));
        model.process (signal.data() + start, n);
        start += (size_t) n;
    }
    return signal;
}

// Level of the model's steady response to a sine: the amplitude of the
// fundamental over the last 100 ms, after 200 ms to settle.
double sineLevel (int amp, const AmpKnobs& knobs, double f, double amplitude, double rate = 96000.0)
{
    AmpModel model;
    model.setRate (rate);
    model.configure (amp, knobs);
    const int settle = (int) (0.2 * rate), measure = (int) (0.1 * rate);
    std::vector<double> input ((size_t) (settle + measure));
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = amplitude * std::sin (2.0 * std::numbers::pi * f * (double) n / rate);
    const auto output = runModel (model, input);

    std::complex<double> sum = 0.0;
    for (int n = settle; n < settle + measure; ++n)
        sum += output[(size_t) n] * std::polar (1.0, -2.0 * std::numbers::pi * f * n / rate);
    return 2.0 * std::abs (sum) / measure;
}
} // namespace

TEST (AmpModel, StaysFiniteAndBoundedUpToPlus12dBFS)
{
    const AmpKnobs knobSets[] = { knobsWith (0.0), knobsWith (1.0), { 1.0, 0.0, 1.0, 0.0, 1.0, 1.0, 1.0 } };
    const float amplitude = std::pow (10.0f, 12.0f / 20.0f);
    std::mt19937 random (3);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);

    for (int amp = 0; amp < 4; ++amp)
        for (const double hostRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const int factor : { 2, 4, 8 })
                for (const auto& knobs : knobSets)
                {
                    SCOPED_TRACE (testing::Message() << ampNames[amp] << " " << hostRate << " x" << factor);
                    AmpModel model;
                    model.setRate (hostRate * factor);
                    model.configure (amp, knobs);
                    const int count = (int) (0.05 * hostRate * factor);
                    std::vector<double> input ((size_t) count);
                    for (int n = 0; n < count; ++n)
                    {
                        // A low sine at full scale plus noise, then a DC step at +12 dBFS.
                        input[(size_t) n] = n < count / 2 ? amplitude * (0.7 * std::sin (2.0 * std::numbers::pi * 82.0 * n / (hostRate * factor))
                                                                         + 0.3 * noise (random))
                                                          : amplitude;
                    }
                    double largest = 0.0;
                    bool finite = true;
                    for (const double y : runModel (model, input))
                    {
                        finite = finite && std::isfinite (y);
                        largest = std::max (largest, std::abs (y));
                    }
                    EXPECT_TRUE (finite);
                    // The power stage's soft clip keeps the output below 1; the 25 Hz
                    // output high-pass may overshoot it a little.
                    EXPECT_LT (largest, 2.0);
                }
}

TEST (AmpModel, GainDrivesAndMasterSetsTheLevel)
{
    for (int amp = 0; amp < 4; ++amp)
    {
        SCOPED_TRACE (ampNames[amp]);
        // Gain: a quiet note gets louder as the gain rises, until the stages saturate.
        double previous = 0.0;
        for (const double gain : { 0.0, 0.25, 0.5 })
        {
            AmpKnobs knobs = knobsWith (0.5);
            knobs.gain = gain;
            knobs.master = 0.2;
            const double level = sineLevel (amp, knobs, 440.0, 1.0e-4);
            EXPECT_GT (level, previous * 2.0) << gain;
            previous = level;
        }
        // ... and drives them: at gain 0 the amp is nearly linear (20 dB in, 20 dB
        // out); at gain 10 the same 20 dB come out squashed.
        for (const double gain : { 0.0, 1.0 })
        {
            AmpKnobs knobs = knobsWith (0.5);
            knobs.gain = gain;
            const double span = toDb (sineLevel (amp, knobs, 440.0, 0.01) / sineLevel (amp, knobs, 440.0, 0.001));
            if (gain == 0.0)
                EXPECT_NEAR (span, 20.0, 1.0);
            else
                EXPECT_LT (span, 3.0);
        }

        // Master: 26 dB over its travel, linear while the power stage is not pushed.
        AmpKnobs quiet = knobsWith (0.5);
        quiet.gain = 0.2;
        quiet.master = 0.0;
        const double low = sineLevel (amp, quiet, 440.0, 1.0e-4);
        quiet.master = 0.5;
        const double mid = sineLevel (amp, quiet, 440.0, 1.0e-4);
        EXPECT_NEAR (toDb (mid / low), 13.0, 0.2);
    }
}

TEST (AmpModel, ToneKnobsMoveTheirBands)
{
    // Each tone knob from 0 to 10 at low drive; the change in dB at a low, a
    // middle and a high frequency.
    struct Band
    {
        double AmpKnobs::*knob;
        const char* name;
    };
    const Band bands[] = { { &AmpKnobs::bass, "bass" }, { &AmpKnobs::mid, "mid" }, { &AmpKnobs::treble, "treble" } };

    for (int amp = 0; amp < 4; ++amp)
        for (const auto& band : bands)
        {
            SCOPED_TRACE (testing::Message() << ampNames[amp] << " " << band.name);
            AmpKnobs down = knobsWith (0.5), up = knobsWith (0.5);
            down.gain = up.gain = 0.3;
            down.*band.knob = 0.0;
            up.*band.knob = 1.0;
            const auto change = [&] (double f) {
                return toDb (sineLevel (amp, up, f, 0.01) / sineLevel (amp, down, f, 0.01));
            };
            const double low = change (100.0), middle = change (700.0), high = change (5000.0);
            if (band.knob == &AmpKnobs::bass)
            {
                EXPECT_GT (low, 6.0);
                EXPECT_GT (low, high + 6.0);
            }
            else if (band.knob == &AmpKnobs::mid)
            {
                EXPECT_GT (middle, 3.0);
                EXPECT_GT (middle, high);
            }
            else
            {
                EXPECT_GT (high, 6.0);
                EXPECT_GT (high, low + 6.0);
            }
        }
}

TEST (AmpModel, PresenceAndDepthShapeTheEnds)
{
    for (int amp = 0; amp < 4; ++amp)
    {
        SCOPED_TRACE (ampNames[amp]);
        const auto& v = ampVoicings[(size_t) amp];
        const auto change = [&] (double AmpKnobs::*knob, double f) {
            AmpKnobs down = knobsWith (0.5), up = knobsWith (0.5);
            down.gain = up.gain = 0.3;
            down.*knob = 0.0;
            up.*knob = 1.0;
            return toDb (sineLevel (amp, up, f, 1.0e-4) / sineLevel (amp, down, f, 1.0e-4));
        };
        // Presence: an 18 dB shelf above the voicing's presence frequency.
        EXPECT_NEAR (change (&AmpKnobs::presence, 12000.0), 18.0, 1.5);
        EXPECT_NEAR (change (&AmpKnobs::presence, 100.0), 0.0, 0.5);
        // Depth: up to 16 dB at the voicing's depth frequency, nothing in the mids.
        EXPECT_NEAR (change (&AmpKnobs::depth, v.depthHz), 16.0, 1.0);
        EXPECT_NEAR (change (&AmpKnobs::depth, 2000.0), 0.0, 0.3);
    }
}

TEST (AmpModel, ToneStackBehavesAsAPassiveNetwork)
{
    // The stack alone: never above unity, nothing at DC, and each pot raises
    // its own region of the spectrum.
    constexpr double fs = 96000.0;
    const auto magnitude = [&] (const AmpVoicing& v, double t, double m, double l, double f) {
        ToneStack ts;
        designToneStack (ts, v, t, m, l, fs);
        return ts.magnitude (f, fs);
    };

    for (int amp = 0; amp < 4; ++amp)
    {
        SCOPED_TRACE (ampNames[amp]);
        const auto& v = ampVoicings[(size_t) amp];
        for (const double t : { 0.0, 0.5, 1.0 })
            for (const double m : { 0.0, 0.5, 1.0 })
                for (const double l : { 0.0, 0.1, 0.3 })
                    for (double f = 20.0; f < 20000.0; f *= 1.25)
                        EXPECT_LE (magnitude (v, t, m, l, f), 1.0 + 1.0e-9) << t << " " << m << " " << l << " " << f;

        EXPECT_LT (magnitude (v, 0.5, 0.5, 0.1, 0.01), 0.001);
        EXPECT_GT (magnitude (v, 0.5, 0.5, 0.3, 80.0), magnitude (v, 0.5, 0.5, 0.0, 80.0) * 1.5);
        EXPECT_GT (magnitude (v, 1.0, 0.5, 0.1, 6000.0), magnitude (v, 0.0, 0.5, 0.1, 6000.0) * 1.5);
        EXPECT_GT (magnitude (v, 0.5, 1.0, 0.1, 500.0), magnitude (v, 0.5, 0.0, 0.1, 500.0) * 1.5);
        // Mid at its ends is computed just inside the pot, not at zero.
        EXPECT_EQ (magnitude (v, 0.5, 0.0, 0.1, 500.0), magnitude (v, 0.5, 0.001, 0.1, 500.0));
        EXPECT_EQ (magnitude (v, 0.5, 1.0, 0.1, 500.0), magnitude (v, 0.5, 0.999, 0.1, 500.0));
    }
}

TEST (AmpModel, ToneStackIsTheBilinearImageOfItsAnalogNetwork)
{
    // The same design at two rates: with prewarped frequencies the two digital
    // responses must agree, since both come from one analog function.
    const auto& v = ampVoicings[0];
    ToneStack low, high;
    designToneStack (low, v, 0.3, 0.6, 0.2, 44100.0);
    designToneStack (high, v, 0.3, 0.6, 0.2, 384000.0);
    for (double f = 30.0; f < 15000.0; f *= 1.3)
    {
        const double omega = 2.0 * 44100.0 * std::tan (std::numbers::pi * f / 44100.0); // analog frequency seen at 44.1 kHz
        const double fHigh = 384000.0 / std::numbers::pi * std::atan (omega / (2.0 * 384000.0));
        EXPECT_NEAR (low.magnitude (f, 44100.0), high.magnitude (fHigh, 384000.0), 1.0e-7) << f;
    }
}

TEST (AmpStage, SwitchFadesOutSwitchesClearedAndFadesIn)
{
    constexpr double hostRate = 48000.0;
    constexpr int factor = 4;
    constexpr double rate = hostRate * factor;
    std::array<Smoothed, 7> knobs;
    for (auto& knob : knobs)
        knob.snapTo (0.6f);

    AmpStage stage;
    stage.setRate (hostRate, factor);
    stage.prepare (0);

    const auto input = [&] (int n) { return (float) (0.3 * std::sin (2.0 * std::numbers::pi * 220.0 * n / rate)); };
    int n = 0;
    const auto runSubBlock = [&] (int chosen, std::vector<float>& out) {
        stage.beginSubBlock (knobs);
        std::vector<float> block;
        for (int i = 0; i < 16 * factor; ++i, ++n)
            block.push_back (input (n));
        stage.process (block.data(), (int) block.size(), chosen, true);
        out.insert (out.end(), block.begin(), block.end());
    };
    // The references run one sample at a time.
    const auto processOne = [] (AmpModel& model, double x) {
        model.process (&x, 1);
        return x;
    };

    std::vector<float> before, after;
    while (n < (int) (0.1 * rate))
        runSubBlock (0, before);
    const int switchAt = n;
    while (n < switchAt + (int) (0.03 * rate))
        runSubBlock (2, after);
    EXPECT_EQ (stage.index(), 2);
    EXPECT_EQ (stage.fade(), 1.0f);

    // References: PLOVER running throughout, RAVEN started from cleared states
    // after the sample where the output reaches silence.
    const AmpKnobs knobValues = knobsWith ((double) 0.6f);
    AmpModel plover, raven;
    plover.setRate (rate);
    plover.configure (0, knobValues);
    raven.setRate (rate);
    raven.configure (2, knobValues);
    const float ploverTrim = std::pow (10.0f, 0.6f / 20.0f), ravenTrim = std::pow (10.0f, -0.9f / 20.0f);

    for (int i = 0; i < switchAt; ++i)
        ASSERT_NEAR (before[(size_t) i], processOne (plover, input (i)) * ploverTrim, 1.0e-5) << i;

    // 8 ms down, linearly.
    const int eightMs = (int) std::lround (0.008 * rate);
    int i = 0;
    for (; i < eightMs - 1; ++i)
    {
        const double fade = 1.0 - (i + 1.0) / eightMs;
        ASSERT_NEAR (after[(size_t) i], processOne (plover, input (switchAt + i)) * fade * ploverTrim, 1.0e-4) << i;
    }
    // Silence at the switch (within a sample of rounding of the fade).
    while (after[(size_t) i] != 0.0f && i <= eightMs + 1)
        ++i;
    ASSERT_EQ (after[(size_t) i], 0.0f);
    const int switchSample = i; // its sample was still PLOVER's, faded to nothing

    // 8 ms up, then RAVEN at full level with its trim: back within 16 ms of the choice.
    ASSERT_LE (switchSample + eightMs, 2 * eightMs + 2);
    for (i = switchSample + 1; i < (int) after.size(); ++i)
    {
        const double fade = std::min (1.0, (i - switchSample) / (double) eightMs);
        ASSERT_NEAR (after[(size_t) i], processOne (raven, input (switchAt + i)) * fade * ravenTrim, 1.0e-4) << i;
    }
}

TEST (AmpStage, CaptureKeepsTheRunningAmpAndInactivePathIsSilent)
{
    std::array<Smoothed, 7> knobs;
    for (auto& knob : knobs)
        knob.snapTo (0.5f);
    AmpStage stage;
    stage.setRate (48000.0, 2);
    stage.prepare (4); // a prepare while CAPTURE is chosen starts on HERON
    EXPECT_EQ (stage.index(), 3);

    stage.beginSubBlock (knobs);
    std::vector<float> block (2000, 0.5f);
    stage.process (block.data(), (int) block.size(), 4, false);
    for (const float y : block)
        EXPECT_EQ (y, 0.0f);
    EXPECT_EQ (stage.index(), 3);
    EXPECT_EQ (stage.fade(), 1.0f);
}

TEST (AmpStage, KnobsGlideEvery16HostSamples)
{
    constexpr double hostRate = 48000.0;
    std::array<Smoothed, 7> knobs;
    for (auto& knob : knobs)
        knob.snapTo (0.5f);
    AmpStage stage;
    stage.setRate (hostRate, 2);
    stage.prepare (0);
    stage.beginSubBlock (knobs);

    knobs[0].target = 1.0f;
    stage.beginSubBlock (knobs);
    const float rate = 1.0f - std::exp (-16.0f / (0.03f * 48000.0f));
    EXPECT_FLOAT_EQ (knobs[0].current, 0.5f + 0.5f * rate);
    EXPECT_EQ (knobs[1].current, 0.5f);

    for (int i = 0; i < 2000; ++i)
        stage.beginSubBlock (knobs);
    EXPECT_EQ (knobs[0].current, 1.0f); // snapped once within 1e-5
}

TEST (AmpModel, ANewRateOrVoicingRedesignsEverything)
{
    // A model that ran at another rate or voicing, then switched, must sound
    // exactly like one built for the new rate and voicing from the start.
    struct Change
    {
        double fromRate;
        int fromAmp;
        double toRate;
        int toAmp;
    };
    const Change changes[] = { { 96000.0, 0, 384000.0, 0 }, { 384000.0, 2, 88200.0, 2 }, { 192000.0, 1, 192000.0, 3 },
                               { 96000.0, 3, 192000.0, 2 } };
    const AmpKnobs knobs { 0.7, 0.2, 0.9, 0.4, 0.6, 0.3, 0.5 };

    for (const auto& c : changes)
    {
        SCOPED_TRACE (testing::Message() << ampNames[c.fromAmp] << " at " << c.fromRate << " to " << ampNames[c.toAmp]
                                         << " at " << c.toRate);
        std::vector<double> input (4000);
        for (size_t n = 0; n < input.size(); ++n)
            input[n] = 0.2 * std::sin (2.0 * std::numbers::pi * 330.0 * (double) n / c.toRate);

        AmpModel switched;
        switched.setRate (c.fromRate);
        switched.configure (c.fromAmp, knobsWith (0.5));
        runModel (switched, input);
        switched.setRate (c.toRate);
        switched.configure (c.toAmp, knobs);

        AmpModel fresh;
        fresh.setRate (c.toRate);
        fresh.configure (c.toAmp, knobs);

        EXPECT_EQ (runModel (switched, input), runModel (fresh, input));
    }
}
