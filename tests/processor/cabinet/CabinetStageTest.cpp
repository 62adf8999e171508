/*
 * Tests the cabinet stage against analytic references: built-in responses through the mic shelf
 * and peak and the fourth-order cuts, only the cuts when the cabinet is off, the one-pole fade on
 * switching it off, a user response played at its own rate, and the response normaliser. Section
 * wraps one CabinetStage with fixed ChunkControls; load hands a response over and runs a second of
 * silence so the crossfade and tails finish, and impulseResponse then feeds a unit impulse through
 * in 512-sample blocks. Magnitudes measured at chosen frequencies are compared in dB with products
 * of analytic filter magnitudes.
 */
#include "processor/cabinet/CabinetIRs.h"
#include "processor/cabinet/CabinetStage.h"
#include "support/CabinetReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
using namespace cabref;

// Drives one cabinet section with fixed controls.
struct Section
{
    // Controls are fixed here; the smoothing rate is derived from the sample rate, and reset is
    // given the controls before any audio.
    Section (double rate, float cabOn, float mic, float lowCut, float highCut) : fs (rate)
    {
        auto& p = chunk.parameters;
        p.cabOn = cabOn;
        p.micPos = mic;
        p.lowCut = lowCut;
        p.highCut = highCut;
        chunk.smoothingRate = chainSmoothingRate (fs);
        stage.prepare (fs, block);
        stage.reset (chunk);
    }

    const ChunkControls& controls() const { return chunk; }

    // The same chunk goes in on every call, so editing chunk.parameters between calls, as the
    // cab-off fade test does, takes effect on the next one.
    void process (float* samples, int n) { stage.process ({ &samples, 1, (size_t) n }, chunk); }

    // The convolution takes the new response at its next call and crossfades
    // into it: run silence until it has settled.
    void load (const std::vector<float>& ir, double irRate)
    {
        juce::AudioBuffer<float> buffer (1, (int) ir.size());
        buffer.copyFrom (0, 0, ir.data(), (int) ir.size());
        stage.handOverResponse (std::move (buffer), irRate);
        settle();
    }

    void settle()
    {
        // A second of silence clears the crossfade and every tail.
        std::vector<float> silence ((size_t) block, 0.0f);
        // At 48 kHz this is 48000 / 512 + 1 = 94 blocks, 48128 samples.
        for (int i = 0; i < (int) fs / block + 1; ++i)
        {
            // Refilled each time because process works in place and leaves its output in the
            // buffer.
            std::fill (silence.begin(), silence.end(), 0.0f);
            process (silence.data(), block);
        }
    }

    std::vector<float> impulseResponse (int length)
    {
        std::vector<float> out ((size_t) length, 0.0f);
        out[0] = 1.0f;
        // The last call may be short: 16384 is exactly 32 blocks, while 44100 ends with a call of
        // 68 samples after 86 full blocks.
        for (int start = 0; start < length; start += block)
            process (out.data() + start, std::min (block, length - start));
        return out;
    }

    static constexpr int block = 512;
    double fs;
    ChunkControls chunk;
    CabinetStage stage;
};

} // namespace

TEST (CabinetStage, BuiltInCabinetsFollowTheirAnalyticMagnitude)
{
    constexpr double fs = 48000.0;
    constexpr float mic = 40.0f, lowCut = 20.0f, highCut = 20000.0f;
    Biquad shelf, peak, low1, low2, high1, high2;
    // Mic at 40 %: shelf gain 1.5 - 8.5 * 0.4 = -1.9 dB and peak gain 2 * 0.4 = 0.8 dB.
    designHighShelf (shelf, fs, 3000.0, 0.7, 1.5 - 8.5 * 0.4);
    designPeak (peak, fs, 1200.0, 0.8, 2.0 * 0.4);

    for (int cabinet = 0; cabinet < 4; ++cabinet)
    {
        SCOPED_TRACE (cabinet);
        Section section (fs, 1.0f, mic, lowCut, highCut);
        section.load (buildCabinetIR (cabinet), 48000.0);
        const auto h = section.impulseResponse (16384);

        // The expected curve is the analytic cabinet magnitude scaled by this normalisation, times
        // the mic shelf and peak and both Butterworth cuts, within 0.1 dB at 60 log-spaced points.
        const double norm = analyticNormalisation (cabinet);
        for (const double f : logFrequencies (100.0, 10000.0, 60))
        {
            const double expected = norm * builtInMagnitude (cabinet, f) * biquadMagnitude (shelf, f, fs)
                                    * biquadMagnitude (peak, f, fs) * butterworthHighPass (f, lowCut, fs)
                                    * butterworthLowPass (f, highCut, fs);
            EXPECT_NEAR (toDb (magnitudeAt (h, f, fs)), toDb (expected), 0.1) << f << " Hz";
        }
    }
}

TEST (CabinetStage, BuiltInResponsesAreMinimumPhaseAndFaded)
{
    for (int cabinet = 0; cabinet < 4; ++cabinet)
    {
        const auto ir = buildCabinetIR (cabinet);
        // Every built-in response is 2048 taps.
        ASSERT_EQ (ir.size(), 2048u);
        // Minimum phase: the energy sits at the front.
        double front = 0.0, total = 0.0;
        for (size_t n = 0; n < ir.size(); ++n)
        {
            total += (double) ir[n] * ir[n];
            // 240 samples is 5 ms at 48 kHz; more than 90 % of the energy must fall there.
            if (n < 240)
                front += (double) ir[n] * ir[n];
        }
        EXPECT_GT (front / total, 0.9) << cabinet;
        // A last tap below 1e-6 means the tail is faded down rather than cut off.
        EXPECT_LT (std::abs (ir.back()), 1.0e-6f);
    }
    // The open back's comb: a notch pattern spaced 1 / 1.08 ms apart that the
    // analytic magnitude does not have.
    const auto openBack = buildCabinetIR (2);
    // 48000 / 104 is about 461.5 Hz and 48000 / 52 about 923 Hz; dividing by cabinetMagnitude
    // removes the analytic shape so only the comb's ripple is left, and the ratio of the two is
    // expected at 1.22 / 0.78, about 3.9 dB.
    const double ratioPeak = magnitudeAt (openBack, 48000.0 / 104.0, 48000.0) / cabinetMagnitude (2, 48000.0 / 104.0);
    const double ratioDip = magnitudeAt (openBack, 48000.0 / 52.0, 48000.0) / cabinetMagnitude (2, 48000.0 / 52.0);
    EXPECT_NEAR (toDb (ratioPeak / ratioDip), toDb (1.22 / 0.78), 0.3);
}

TEST (CabinetStage, CabOffLeavesOnlyTheFourthOrderCuts)
{
    struct Case
    {
        double fs;
        float lowCut, highCut;
    };
    // At 44.1 kHz the 20 kHz high cut lies above 0.45 fs = 19845 Hz and at 22.05 kHz above 9922.5
    // Hz, so both cases exercise the clamp.
    const Case cases[] = { { 48000.0, 120.0f, 5000.0f }, { 44100.0, 60.0f, 20000.0f }, { 96000.0, 300.0f, 2000.0f },
                           { 192000.0, 20.0f, 12000.0f }, { 22050.0, 80.0f, 20000.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fs);
        Section section (c.fs, 0.0f, 100.0f, c.lowCut, c.highCut);
        // A cabinet is loaded even with cabOn at 0, so the measured response shows it is not
        // heard.
        section.load (buildCabinetIR (1), 48000.0);
        const auto h = section.impulseResponse ((int) c.fs);

        for (const double f : logFrequencies (10.0, 0.45 * c.fs, 50))
        {
            const double expected = butterworthHighPass (f, c.lowCut, c.fs) * butterworthLowPass (f, c.highCut, c.fs);
            // Points where the expected magnitude is below 1e-4, -80 dB, are skipped.
            if (expected < 1.0e-4)
                continue;
            EXPECT_NEAR (toDb (magnitudeAt (h, f, c.fs)), toDb (expected), 0.05) << f << " Hz";
        }
        // -3 dB at each corner (the high cut clamped to 0.45 fs), 24 dB per octave beyond.
        const auto measuredDb = [&] (double f) { return toDb (magnitudeAt (h, f, c.fs)); };
        const double highCorner = std::min ((double) c.highCut, 0.45 * c.fs);
        // Each corner check removes the other cut's analytic part, leaving one filter: -3.01 dB at
        // its corner and -24.1 dB an octave below the low cut, four orders at about 6 dB each.
        EXPECT_NEAR (measuredDb (c.lowCut) - toDb (butterworthLowPass (c.lowCut, c.highCut, c.fs)), -3.01, 0.05);
        EXPECT_NEAR (measuredDb (c.lowCut / 2.0) - toDb (butterworthLowPass (c.lowCut / 2.0, c.highCut, c.fs)), -24.1, 0.1);
        EXPECT_NEAR (measuredDb (highCorner) - toDb (butterworthHighPass (highCorner, c.lowCut, c.fs)), -3.01, 0.05);
    }
}

TEST (CabinetStage, CabOffFadesOutThenStopsRunning)
{
    Section section (48000.0, 1.0f, 0.0f, 20.0f, 20000.0f);
    section.load (buildCabinetIR (0), 48000.0);
    section.chunk.parameters.cabOn = 0.0f;

    std::vector<float> block (512, 0.0f);
    section.process (block.data(), 256);
    // 720 samples is 15 ms at 48 kHz, so after 256 samples the amount is exp(-256 / 720), about
    // 0.70; only half the 512-sample buffer is processed here.
    EXPECT_NEAR (section.stage.getAmount().current, std::exp (-256.0f / 720.0f), 0.01f); // a 15 ms one-pole, not a jump
    // 40 more blocks of 512, 20480 samples or over 28 time constants, after which the amount must
    // be exactly 0, not just small.
    for (int i = 0; i < 40; ++i)
        section.process (block.data(), 512);
    EXPECT_EQ (section.stage.getAmount().current, 0.0f);
}

TEST (CabinetStage, MicPositionMovesTheShelfAndThePeak)
{
    constexpr double fs = 48000.0;
    const auto ir = buildCabinetIR (3);

    // Mic at 0 is the reference: dividing each response by it cancels the cabinet and leaves only
    // the change in the mic filter, hence the division by the centre shelf below.
    Section centre (fs, 1.0f, 0.0f, 20.0f, 20000.0f);
    centre.load (ir, 48000.0);
    const auto hCentre = centre.impulseResponse (8192);

    for (const float mic : { 25.0f, 60.0f, 100.0f })
    {
        SCOPED_TRACE (mic);
        Section moved (fs, 1.0f, mic, 20.0f, 20000.0f);
        moved.load (ir, 48000.0);
        const auto h = moved.impulseResponse (8192);

        // The mic filter is a high shelf at 3 kHz from +1.5 dB (centre) down to
        // -7 dB (edge) and a 1.2 kHz peak of 0 to +2 dB.
        const double p = mic * 0.01;
        Biquad shelf0, shelf, peak;
        designHighShelf (shelf0, fs, 3000.0, 0.7, 1.5);
        designHighShelf (shelf, fs, 3000.0, 0.7, 1.5 - 8.5 * p);
        designPeak (peak, fs, 1200.0, 0.8, 2.0 * p);
        for (const double f : logFrequencies (100.0, 15000.0, 30))
        {
            const double expected = biquadMagnitude (shelf, f, fs) * biquadMagnitude (peak, f, fs) / biquadMagnitude (shelf0, f, fs);
            EXPECT_NEAR (toDb (magnitudeAt (h, f, fs) / magnitudeAt (hCentre, f, fs)), toDb (expected), 0.05) << f;
        }
        // In plain terms: the top end falls by 8.5 dB per 100 %, the low end stays.
        EXPECT_NEAR (toDb (magnitudeAt (h, 16000.0, fs) / magnitudeAt (hCentre, 16000.0, fs)), -8.5 * p, 0.6);
        EXPECT_NEAR (toDb (magnitudeAt (h, 150.0, fs) / magnitudeAt (hCentre, 150.0, fs)), 0.0, 0.15);
    }
}

TEST (CabinetStage, ResponseIsUsedAtItsOwnRate)
{
    // A 10 ms delay written at 44.1 kHz is still 10 ms at a 48 kHz host.
    std::vector<float> ir (2000, 0.0f);
    // Tap 441 at 44.1 kHz is 10 ms, which at 48 kHz is sample 480; the peak must land within 2
    // samples of it.
    ir[441] = 1.0f;
    Section section (48000.0, 1.0f, 0.0f, 20.0f, 20000.0f);
    section.load (ir, 44100.0);
    const auto h = section.impulseResponse (2048);

    size_t peak = 0;
    // Ties keep the earlier index, since only a strictly larger magnitude moves the peak.
    for (size_t n = 0; n < h.size(); ++n)
        if (std::abs (h[n]) > std::abs (h[peak]))
            peak = n;
    EXPECT_NEAR ((double) peak, 480.0, 2.0);
}

TEST (CabinetIRs, NormaliseBringsTheMeanMagnitudeToOne)
{
    // A reference loop: the mean |DTFT| of the first 50 ms over 32 log-spaced
    // frequencies from 200 Hz is 1 afterwards, whatever the level before.
    constexpr double fs = 44100.0;
    std::vector<float> ir (4000);
    juce::Random random (7);
    for (size_t n = 0; n < ir.size(); ++n)
        ir[n] = (random.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) n / 300.0f) * 0.01f;
    // The input starts near 0.01 in amplitude, so its level is far from the target before
    // normalising.
    normaliseIR (ir.data(), (int) ir.size(), fs);

    // 50 ms at 44.1 kHz is 2205 samples.
    const std::vector<float> head (ir.begin(), ir.begin() + (long) (0.05 * fs));
    int count = 0;
    double sum = 0.0;
    // Frequencies 200 * 1.1^k below 4000 Hz: 1.1^31 gives about 3839 Hz and 1.1^32 about 4223 Hz,
    // so k runs 0 to 31 and the count is 32.
    for (double f = 200.0; f < 4000.0; f *= 1.1, ++count)
        sum += magnitudeAt (head, f, fs);
    EXPECT_EQ (count, 32);
    EXPECT_NEAR (sum / count, 1.0, 1.0e-5);

    // An all-zero response must stay all zero, and a null pointer with zero length must be
    // accepted and return.
    std::vector<float> silence (100, 0.0f);
    normaliseIR (silence.data(), 100, fs);
    EXPECT_EQ (silence, std::vector<float> (100, 0.0f));
    normaliseIR (nullptr, 0, fs);
}
