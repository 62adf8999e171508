#include "CaptureTestSupport.h"
#include "capture/CaptureReader.h"
#include "capture/ResamplerMath.h"
#include "capture/SettingsStore.h"
#include "support/AllocationCounter.h"

using namespace capturetest;
using namespace sumira_test;

namespace
{
// Long enough for any crossfade (30 ms) to be over, at every rate used here.
int settledAfter (double rate)
{
    return (int) (0.05 * rate);
}

// An identity model the player must resample: a chain around an identity
// Linear never follows the host's rate.
std::unique_ptr<olnam::LoadedCapture> resampledIdentity (double fileRate, double hostRate)
{
    juce::String error;
    auto capture = olnam::parseCapture (juce::String (sequentialCapture (linearCapture ({ 1.0f }, std::nullopt), fileRate).dump()),
                                        {}, hostRate, -18.0, error);
    EXPECT_NE (capture, nullptr) << error;
    return capture;
}
} // namespace

TEST (ModelRunner, LatencyAndPaddingFollowTheRates)
{
    // The player reports the larger of the 48 kHz resampler's delay and the
    // capture's own; an impulse lands on that latency whatever the capture.
    struct Case
    {
        double hostRate;
        int playerLatency, runner48k, runner44k;
    };
    const Case cases[] = {
        { 44100.0, 47, 47, 0 }, { 48000.0, 0, 0, 51 },     { 88200.0, 89, 89, 91 },
        { 96000.0, 96, 96, 99 }, { 192000.0, 190, 190, 196 }, { 384000.0, 377, 377, 389 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hostRate);
        EXPECT_EQ (resamplerLatency (c.hostRate, 48000.0), c.playerLatency);
        EXPECT_EQ (resamplerLatency (c.hostRate, 48000.0), c.runner48k);
        EXPECT_EQ (resamplerLatency (c.hostRate, 44100.0), c.runner44k);

        // The lowest rate a capture may have delays the most: its delay lines must hold that too.
        for (const double captureRate : { 48000.0, 44100.0, c.hostRate, 8000.0 })
        {
            SCOPED_TRACE (captureRate);
            CapturePlayer player;
            player.prepare (c.hostRate, 256);
            EXPECT_EQ (player.latency.load(), c.playerLatency);

            // The capture at the host's rate stands for one that adapts: it runs
            // directly and is padded to the player's latency.
            // Its latency is known as soon as it is posted, before the audio thread takes it.
            player.setCapture (makeCapture (std::make_unique<ScriptedModel> (gainOf (1.0)), c.hostRate, -18.0, captureRate));
            const int expected = std::max (c.playerLatency, resamplerLatency (c.hostRate, captureRate));
            EXPECT_EQ (player.latency.load(), expected);

            play (player, std::vector<float> ((size_t) settledAfter (c.hostRate), 0.0f), 256);
            const auto h = play (player, impulse (4096, 100), 256);
            EXPECT_EQ (peakIndex (h), 100 + expected);
            // A band-limited impulse: lower than 1 where the band is narrower than the host's.
            EXPECT_GT (h[(size_t) (100 + expected)], 0.7f * (float) std::min (1.0, 2.0 * resamplerCutoff (c.hostRate, captureRate) / c.hostRate));
            // Nothing before the impulse arrives: the delayed kernel is causal.
            for (int i = 0; i < 100; ++i)
                ASSERT_LT (std::abs (h[(size_t) i]), 1.0e-6f) << i;

            // Cleared, the latency the capture brought goes with it, at once;
            // the dry signal passes at the player's own.
            player.setCapture (nullptr);
            EXPECT_EQ (player.latency.load(), c.playerLatency);
            play (player, std::vector<float> ((size_t) settledAfter (c.hostRate), 0.0f), 256);
            EXPECT_EQ (play (player, impulse (4096, 100), 256), impulse (4096, 100 + c.playerLatency));
        }
    }
}

TEST (ModelRunner, ResampledIdentityMatchesItsInputAfterTheLatency)
{
    struct Case
    {
        double fileRate, hostRate;
    };
    for (const auto& c : { Case { 44100.0, 48000.0 }, Case { 48000.0, 44100.0 } })
    {
        SCOPED_TRACE (juce::String (c.fileRate) + " Hz capture at " + juce::String (c.hostRate) + " Hz");
        CapturePlayer player;
        player.prepare (c.hostRate, 512);
        player.setCapture (resampledIdentity (c.fileRate, c.hostRate));

        const int length = (int) c.hostRate;
        const auto x = sine (length, 1000.0, c.hostRate, 0.5f);
        const auto y = play (player, x, 512, 0.0f, std::nullopt);
        const int latency = player.latency.load();
        EXPECT_EQ (latency, resamplerLatency (c.hostRate, c.fileRate));

        double error = 0.0, signal = 0.0;
        for (int i = settledAfter (c.hostRate); i < length; ++i)
        {
            const double d = y[(size_t) i] - x[(size_t) (i - latency)];
            error += d * d;
            signal += (double) x[(size_t) (i - latency)] * x[(size_t) (i - latency)];
        }
        EXPECT_LT (10.0 * std::log10 (error / signal), -60.0);
    }
}

TEST (ModelRunner, GainsStartAtTheirTargetsThenRampOverOneBlock)
{
    const double rate = 48000.0;
    const int n = 240;
    CapturePlayer player;
    player.prepare (rate, n);
    player.setCapture (makeCapture (gainOf (1.0), rate, -24.0));
    const std::vector<float> x ((size_t) n, 0.1f);

    // Nothing was heard before it, so the capture plays from the first block,
    // its gains in full from its first sample: +6 dB drive and +6 dB towards
    // the -18 dB target.
    const float full = std::pow (10.0f, 0.3f) * std::pow (10.0f, 0.3f);
    auto y = play (player, x, n, 6.0f);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (y[(size_t) i], 0.1f * full, 1.0e-5f) << i;

    play (player, std::vector<float> ((size_t) settledAfter (rate), 0.1f), n, 6.0f);

    // Then a change of drive (to 0 dB) and of target (to -24 dB) ramps across one block.
    y = play (player, x, n, 0.0f, -24.0f);
    const float inFrom = std::pow (10.0f, 0.3f), outFrom = std::pow (10.0f, 0.3f);
    for (int i = 0; i < n; ++i)
    {
        const float t = (float) i / n;
        const float gain = (inFrom + (1.0f - inFrom) * t) * (outFrom + (1.0f - outFrom) * t);
        ASSERT_NEAR (y[(size_t) i], 0.1f * gain, 1.0e-5f) << i;
    }
    y = play (player, x, n, 0.0f, -24.0f);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (y[(size_t) i], 0.1f, 1.0e-6f) << i;
}

TEST (ModelRunner, NonFiniteOutputBecomesSilenceAndHugeOutputTheBoundWhileTheGainRamps)
{
    const double rate = 48000.0;
    const int n = 64;
    CapturePlayer player;
    player.prepare (rate, n);
    // Loudness -48 dB: +30 dB towards the target. A huge finite sample is held
    // to the bound before the gain, so it plays at the bound, never overflowing.
    const auto script = [] (std::int64_t frame, double x) {
        switch (frame % 64)
        {
            case 10: return (double) NAN;
            case 20: return (double) INFINITY;
            case 30: return -1.0e38;
            default: return x;
        }
    };
    player.setCapture (makeCapture (script, rate, -48.0));
    play (player, std::vector<float> ((size_t) (settledAfter (rate) / n * n), 0.01f), n);

    const std::vector<float> x ((size_t) n, 0.01f);
    const auto y = play (player, x, n, 0.0f, -24.0f); // the output gain ramps from +30 to +24 dB
    const float from = std::pow (10.0f, 1.5f), to = std::pow (10.0f, 1.2f);
    for (int i = 0; i < n; ++i)
    {
        SCOPED_TRACE (i);
        const float gain = from + (to - from) * (float) i / n;
        if (i == 10 || i == 20)
            EXPECT_EQ (y[(size_t) i], 0.0f);
        else if (i == 30)
            EXPECT_NEAR (y[(size_t) i], -16.0f * gain, 1.0e-3f);
        else
            EXPECT_NEAR (y[(size_t) i], 0.01f * gain, 1.0e-4f);
    }
}

TEST (ModelRunner, LoudnessCorrectionAndCalibrationAreBounded)
{
    const double rate = 48000.0;
    struct Case
    {
        const char* what;
        double playbackLoudness;
        std::optional<double> inputLevelDbu;
        double expectedGainDb;
    };
    const Case cases[] = {
        { "normalised", -30.0, {}, 12.0 },
        { "unknown: not a number", NAN, {}, 0.0 },
        { "unknown: infinite", -INFINITY, {}, 0.0 },
        { "unknown: silence", -120.0, {}, 0.0 },
        { "near-silent: at most 30 dB up", -100.0, {}, 30.0 },
        { "very loud: at most 30 dB down", 40.0, {}, -30.0 },
        { "calibrated: interface 12 dBu, recorded at 6 dBu", -18.0, 6.0, 6.0 },
        { "calibration bounded above", -18.0, -200.0, 40.0 },
        { "calibration bounded below", -18.0, 1.0e300, -40.0 },
    };
    publishedCalibration::calibrateInput = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CapturePlayer player;
        player.prepare (rate, 128);
        auto capture = makeCapture (gainOf (1.0), rate, c.playbackLoudness);
        capture->inputLevelDbu = c.inputLevelDbu;
        EXPECT_EQ (calibrationOffsetDb (*capture), c.inputLevelDbu ? (float) c.expectedGainDb : 0.0f);
        player.setCapture (std::move (capture));
        const auto y = play (player, std::vector<float> ((size_t) settledAfter (rate), 1.0e-3f), 128);
        EXPECT_NEAR (toDb (y.back() / 1.0e-3f), c.expectedGainDb, 1.0e-3);
    }
    publishedCalibration::calibrateInput = false;

    // Calibration off: the recorded level is ignored.
    olnam::CaptureInfo info;
    info.inputLevelDbu = 0.0;
    EXPECT_EQ (calibrationOffsetDb (info), 0.0f);
}

TEST (ModelRunner, SilentCapturePlaysSilentAndANearSilentOneAtMost30DbUp)
{
    const double rate = 48000.0;
    struct Case
    {
        const char* what;
        float tap;
        double expectedGain; // of the whole capture path: model times correction
    };
    for (const auto& c : { Case { "silent", 0.0f, 0.0 }, Case { "near-silent", 1.0e-4f, 1.0e-4 * std::pow (10.0, 1.5) } })
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        auto capture = olnam::parseCapture (juce::String (linearCapture ({ c.tap }).dump()), {}, rate, std::nullopt, error);
        ASSERT_NE (capture, nullptr) << error;
        CapturePlayer player;
        player.prepare (rate, 256);
        player.setCapture (std::move (capture));
        const auto y = play (player, sine (settledAfter (rate) * 2, 440.0, rate, 0.5f), 256);
        const auto x = sine (settledAfter (rate) * 2, 440.0, rate, 0.5f);
        for (auto i = (size_t) settledAfter (rate); i < y.size(); ++i)
            ASSERT_NEAR (y[i], x[i] * c.expectedGain, 1.0e-6) << i;
    }
}

TEST (ModelRunner, ProcessAllocatesNothing)
{
    // Real models, direct and resampled, through hand-overs, crossfades and oversize blocks.
    juce::String error;
    const auto text = [] (const nlohmann::json& document) { return juce::String (document.dump()); };
    for (const double hostRate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (hostRate);
        CapturePlayer player;
        player.prepare (hostRate, 256);
        auto x = sine (4096, 220.0, hostRate, 0.3f);

        // The third post, a clear, retires the first capture on the audio thread.
        const std::optional<nlohmann::json> posts[] = { waveNetCapture ({ 1, 2, 4 }, 3, 2, 5, 44100.0),
                                                        lstmCapture (1, 4, 3, 48000.0), std::nullopt };
        for (const auto& document : posts)
        {
            std::unique_ptr<olnam::LoadedCapture> capture;
            if (document)
            {
                capture = olnam::parseCapture (text (*document), {}, hostRate, -20.0, error);
                ASSERT_NE (capture, nullptr) << error;
            }
            player.setCapture (std::move (capture));
            std::size_t allocations = 0, frees = 0;
            for (int round = 0; round < 4; ++round)
            {
                const AllocationCounter counter;
                for (const int block : { 256, 97, 1000 })
                    player.process (x.data(), block, 3.0f, -18.0f);
                allocations += counter.allocations();
                frees += counter.frees();
            }
            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (frees, 0u);
            player.freeRetired();
        }
        EXPECT_FALSE (player.hasCapture.load());
    }
}
