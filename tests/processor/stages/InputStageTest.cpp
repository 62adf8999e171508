#include "processor/stages/InputStage.h"

#include "../ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

std::vector<float> sine (double fs, double hz, double peak, int n)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = (float) (peak * std::sin (twoPi * hz * i / fs));
    return s;
}

float peakOf (const std::vector<float>& s, size_t from = 0)
{
    float p = 0.0f;
    for (size_t i = from; i < s.size(); ++i)
        p = std::max (p, std::abs (s[i]));
    return p;
}

float dbfs (float dB)
{
    return std::pow (10.0f, dB / 20.0f);
}
} // namespace

TEST (InputStage, QuietSineIsGatedToSilenceUnlessTheGateIsOffOrLower)
{
    struct Case
    {
        bool gateOn;
        float thresholdDb;
        bool silent;
    };
    const Case cases[] = {
        { true, -62.0f, true },   // the defaults: -70 dBFS is below the threshold
        { false, -62.0f, false }, // gate off
        { true, -80.0f, false },  // threshold lowered below the signal
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "gate " << c.gateOn << ", threshold " << c.thresholdDb);
        ProcessorHarness h;
        h.set (ParamID::gateOn, c.gateOn ? 1.0f : 0.0f);
        h.set (ParamID::gateThresh, c.thresholdDb);
        h.prepare();

        const auto out = h.run (sine (h.fs, 220.0, dbfs (-70.0f), 48000));
        const float tailPeak = std::max (peakOf (out[0], 24000), peakOf (out[1], 24000));
        if (c.silent)
            EXPECT_LT (tailPeak, 1.0e-7f);
        else
            EXPECT_GT (tailPeak, 1.0e-5f);
        EXPECT_EQ (h.processor->gateOpen.load(), ! c.silent);
        EXPECT_NEAR (h.processor->inputPeak.peek(), dbfs (-70.0f), 1.0e-6f);
    }
}

TEST (InputStage, GateClosesAfterTheHoldThenFadesWithinTheRelease)
{
    // A 1 kHz sine drops from -40 to -80 dBFS. The peak follower falls with its
    // 30 ms time constant toward the new level; once below the open threshold
    // the gate holds for 40 ms, then closes (the envelope is by then below the
    // close threshold), and its gain falls to 1 % within the release time.
    constexpr double fs = 48000.0;
    constexpr double before = 0.01, after = 0.0001;
    struct Case
    {
        float thresholdDb, releaseMs;
    };
    const Case cases[] = { { -62.0f, 60.0f }, { -50.0f, 5.0f }, { -62.0f, 500.0f }, { -70.0f, 120.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "threshold " << c.thresholdDb << " dB, release " << c.releaseMs << " ms");
        GateState gate;
        gate.prepare (fs);
        gate.setControls (c.thresholdDb, c.releaseMs);

        const int dropAt = 24000;
        int closedAt = -1, quietAt = -1;
        for (int i = 0; i < 96000 && quietAt < 0; ++i)
        {
            const double amplitude = i < dropAt ? before : after;
            gate.process ((float) (amplitude * std::sin (twoPi * 1000.0 * i / fs)));
            if (i < dropAt)
            {
                if (i == dropAt - 1)
                {
                    ASSERT_TRUE (gate.open);
                }
                continue;
            }
            if (closedAt < 0 && ! gate.open)
                closedAt = i - dropAt;
            if (closedAt >= 0 && gate.gain < 0.01f)
                quietAt = i - dropAt;
        }
        ASSERT_GE (closedAt, 0);
        ASSERT_GE (quietAt, 0);

        // The follower decays from the old peak toward the new signal's mean |x|.
        const double open = std::pow (10.0, c.thresholdDb / 20.0);
        const double floor = 2.0 * after / 3.14159265358979;
        const double belowOpen = 0.03 * std::log ((before - floor) / (open - floor));
        const double expectedClose = belowOpen + 0.040;
        const double expectedQuiet = expectedClose + c.releaseMs * 0.001 * std::log (100.0) / 4.6;

        EXPECT_NEAR (closedAt / fs, expectedClose, 0.003);
        EXPECT_NEAR (quietAt / fs, expectedQuiet, 0.003);
    }
}

TEST (InputStage, LevelBetweenTheThresholdsKeepsTheGateAsItWas)
{
    // -65 dBFS lies between the close (-68) and open (-62) thresholds.
    constexpr double fs = 48000.0;
    for (bool startOpen : { false, true })
    {
        SCOPED_TRACE (startOpen);
        GateState gate;
        gate.prepare (fs);
        gate.setControls (-62.0f, 60.0f);
        int i = 0;
        if (startOpen)
            for (; i < 4800; ++i)
                gate.process ((float) (0.01 * std::sin (twoPi * 1000.0 * i / fs)));
        ASSERT_EQ (gate.open, startOpen);

        // Long enough for the envelope to settle between the thresholds and the hold to run out.
        const int end = i + 48000;
        for (; i < end; ++i)
        {
            // A square wave keeps the peak follower steady at its level.
            gate.process ((i / 24) % 2 == 0 ? dbfs (-65.0f) : -dbfs (-65.0f));
        }
        EXPECT_EQ (gate.open, startOpen);
    }
}

TEST (InputStage, GateOffPassesTheSignalWhileTheGateStillRuns)
{
    // The taps see the input after the input gain; the gate state runs on, and
    // the gate light shows open while the gate is off.
    constexpr double fs = 48000.0;
    auto tuner = std::make_unique<TunerRing>();
    tuner->prepare (fs);
    auto waveFeed = std::make_unique<kelto::WaveFeed>();
    waveFeed->prepare (fs);
    PeakMeter peak;
    std::atomic<bool> gateOpen { false };
    InputStage stage ({ *tuner, peak, gateOpen, *waveFeed });

    ChunkControls controls;
    controls.parameters = ParameterSnapshot::defaults(); // threshold -62 dB, release 60 ms
    controls.parameters.inGain = 6.0f;
    controls.parameters.gateOn = 0.0f;
    controls.smoothingRate = chainSmoothingRate (fs);
    stage.prepare (fs, 512);
    stage.reset (controls);
    const auto run = [&] (std::vector<float>& x) {
        float* samples = x.data();
        stage.process ({ &samples, 1, x.size() }, controls);
    };

    auto signal = sine (fs, 440.0, 0.0001, 512); // far below the threshold
    auto quiet = signal;
    run (quiet);
    for (size_t i = 0; i < signal.size(); ++i)
        ASSERT_EQ (quiet[i], dbToGain (6.0f) * signal[i]);
    EXPECT_FALSE (stage.getGate().open);
    EXPECT_TRUE (gateOpen.load());
    EXPECT_FLOAT_EQ (peak.take(), dbToGain (6.0f) * peakOf (signal));

    auto loud = sine (fs, 440.0, 0.1, 512);
    run (loud);
    EXPECT_TRUE (stage.getGate().open);
    EXPECT_GT (stage.getGate().gain, 0.99f);
}
