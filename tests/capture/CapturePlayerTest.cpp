#include "CaptureTestSupport.h"
#include "capture/CaptureReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <random>
#include <thread>

using namespace capturetest;
using namespace sumira_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;

// A capture whose model multiplies by `gain`, with its destruction noted.
struct Tracked
{
    explicit Tracked (double gain, double builtFor = rate) : capture (makeCapture (gainOf (gain), builtFor, -18.0, &gone)) {}

    std::unique_ptr<olnam::LoadedCapture> take() { return std::move (capture); }
    std::int64_t framesRun() const { return static_cast<const ScriptedModel&> (*model).frame; }

    bool gone = false;
    std::unique_ptr<olnam::LoadedCapture> capture;
    const nam::DSP* model = capture->model.get();
};

// One block of a constant through the player; its last sample shows what plays.
float steadyOutput (CapturePlayer& player, int samples = block)
{
    return play (player, std::vector<float> ((size_t) samples, 0.5f), block).back() / 0.5f;
}

// Enough blocks for a 30 ms crossfade to finish.
void settle (CapturePlayer& player)
{
    play (player, std::vector<float> ((size_t) (0.04 * rate), 0.5f), block);
}
} // namespace

TEST (CapturePlayer, ASecondPostBeforeTheAudioThreadRunsReplacesTheFirst)
{
    CapturePlayer player;
    player.prepare (rate, block);
    Tracked first (2.0), second (3.0);
    player.setCapture (first.take());
    player.setCapture (second.take());
    EXPECT_TRUE (first.gone);
    EXPECT_FALSE (second.gone);

    settle (player);
    EXPECT_FLOAT_EQ (steadyOutput (player), 3.0f);
    EXPECT_TRUE (player.hasCapture.load());

    // A clear posted after a capture is never lost behind it either.
    Tracked third (4.0);
    player.setCapture (third.take());
    player.setCapture (nullptr);
    EXPECT_TRUE (third.gone);
    settle (player);
    EXPECT_FLOAT_EQ (steadyOutput (player), 1.0f);
    EXPECT_FALSE (player.hasCapture.load());
}

TEST (CapturePlayer, AClearCrossfadesToTheDrySignalDelayedByTheLatency)
{
    for (const double hostRate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (hostRate);
        CapturePlayer player;
        player.prepare (hostRate, block);
        player.setCapture (makeCapture (gainOf (-1.0), hostRate));
        // Heard, so that there is something to crossfade from; then silence,
        // so that the delay lines hold nothing from before the ramp.
        play (player, std::vector<float> ((size_t) (0.04 * hostRate), 0.5f), block);
        play (player, std::vector<float> ((size_t) (0.04 * hostRate), 0.0f), block);
        ASSERT_TRUE (player.hasCapture.load());
        const int latency = player.latency.load();
        EXPECT_EQ (latency, hostRate == 48000.0 ? 0 : 47);

        // A ramp makes both the delay and the mix visible.
        player.setCapture (nullptr);
        std::vector<float> x ((size_t) (0.05 * hostRate));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.001f * (float) (i + 1);
        auto out = x;
        player.process (out.data(), block, 0.0f, -18.0f);
        EXPECT_FALSE (player.hasCapture.load()) << "false from the start of the crossfade";
        for (size_t start = block; start < out.size(); start += block)
            player.process (out.data() + start, (int) std::min<size_t> (block, out.size() - start), 0.0f, -18.0f);

        // (1 - g) * capture + g * dry, with g rising over 30 ms.
        const float step = 1.0f / ((float) hostRate * 0.03f);
        float g = 0.0f;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const float delayed = i >= (size_t) latency ? x[i - (size_t) latency] : 0.0f;
            const float mix = std::min (g, 1.0f);
            ASSERT_NEAR (out[i], (1.0f - mix) * -delayed + mix * delayed, 1.0e-5f) << i;
            g += step;
        }
    }
}

TEST (CapturePlayer, ACrossfadeOnlyJoinsTwoSoundsThatHaveBothBeenHeard)
{
    // Until something other than silence has left the player since prepare,
    // a capture that arrives plays at once; after that it fades in.
    Tracked first (2.0), second (3.0), third (4.0);
    CapturePlayer player;
    player.prepare (rate, block);
    play (player, std::vector<float> (4 * block, 0.0f), block); // silence is not heard
    player.setCapture (first.take());
    for (const float y : play (player, std::vector<float> (block, 0.5f), block))
        ASSERT_FLOAT_EQ (y, 1.0f);

    player.setCapture (second.take());
    const auto fading = play (player, std::vector<float> (block, 0.5f), block);
    EXPECT_NEAR (fading.front(), 1.0f, 0.01f) << "from the first capture";
    EXPECT_GT (fading.back(), fading.front());
    EXPECT_LT (fading.back(), 1.5f) << "still on the way to the second";

    // A new prepare starts afresh: nothing of the second has been heard since.
    settle (player);
    player.prepare (rate, block);
    player.setCapture (third.take());
    for (const float y : play (player, std::vector<float> (block, 0.5f), block))
        ASSERT_FLOAT_EQ (y, 2.0f);
}

TEST (CapturePlayer, APostDuringACrossfadeWaitsForItAndForTheRetiredSlot)
{
    CapturePlayer player;
    player.prepare (rate, block);
    Tracked a (2.0), b (3.0), c (4.0), d (5.0);
    player.setCapture (a.take());
    settle (player);

    player.setCapture (b.take());
    steadyOutput (player); // B starts fading in; A fades out
    player.setCapture (c.take());
    for (int i = 0; i < 5; ++i)
        steadyOutput (player);
    EXPECT_EQ (c.framesRun(), 0) << "taken during the crossfade";

    settle (player);
    EXPECT_GT (c.framesRun(), 0);
    EXPECT_FALSE (a.gone) << "the audio thread frees nothing";
    player.freeRetired(); // A went to the retired slot when C was taken
    EXPECT_TRUE (a.gone);
    settle (player);
    EXPECT_FLOAT_EQ (steadyOutput (player), 4.0f);

    // D takes B's place: B is retired, and this time nobody frees it.
    player.setCapture (d.take());
    settle (player);
    EXPECT_FALSE (b.gone);
    Tracked e (6.0);
    player.setCapture (e.take());
    settle (player);
    settle (player);
    EXPECT_EQ (e.framesRun(), 0) << "C cannot leave while B occupies the retired slot";
    EXPECT_FLOAT_EQ (steadyOutput (player), 5.0f);

    player.freeRetired();
    EXPECT_TRUE (b.gone);
    settle (player);
    EXPECT_FLOAT_EQ (steadyOutput (player), 6.0f);
    player.freeRetired();
    EXPECT_TRUE (c.gone);
}

TEST (CapturePlayer, LargeBlocksRunInPiecesOfTheMaximum)
{
    // The same signal in one oversized call and in maximum-size calls gives the same output.
    CapturePlayer whole, pieces;
    whole.prepare (rate, 64);
    pieces.prepare (rate, 64);
    whole.setCapture (makeCapture (std::make_unique<ScriptedModel> (gainOf (2.0)), rate, -18.0, 44100.0));
    pieces.setCapture (makeCapture (std::make_unique<ScriptedModel> (gainOf (2.0)), rate, -18.0, 44100.0));
    const auto x = sine (4000, 300.0, rate, 0.4f);
    auto y = x;
    whole.process (y.data(), (int) y.size(), 0.0f, -18.0f);
    EXPECT_EQ (y, play (pieces, x, 64));
    EXPECT_TRUE (whole.hasCapture.load());
}

TEST (CapturePlayer, PrepareAtANewRateDropsCapturesBuiltForTheOldOne)
{
    CapturePlayer player;
    player.prepare (rate, block);
    Tracked kept (2.0);
    player.setCapture (kept.take());
    settle (player);

    // Same rate, other block size: the capture stays and plays at once, no crossfade.
    player.prepare (rate, 256);
    EXPECT_TRUE (player.hasCapture.load());
    EXPECT_FALSE (kept.gone);
    const auto y = play (player, std::vector<float> (8, 0.5f), 256);
    for (const float v : y)
        EXPECT_FLOAT_EQ (v, 1.0f);

    // Another rate: deleted right here; the dry signal passes at the new latency, no crossfade.
    player.prepare (44100.0, 256);
    EXPECT_TRUE (kept.gone);
    EXPECT_FALSE (player.hasCapture.load());
    EXPECT_EQ (player.latency.load(), 47);
    const auto h = play (player, impulse (256, 3), 256);
    EXPECT_EQ (h, impulse (256, 50));

    // A post built for the old rate is parked unplayed and retired.
    Tracked stale (3.0, rate);
    player.setCapture (stale.take());
    EXPECT_EQ (play (player, impulse (256, 3), 256), impulse (256, 50));
    play (player, std::vector<float> (256, 0.0f), 256);
    EXPECT_EQ (stale.framesRun(), 0);
    EXPECT_FALSE (player.hasCapture.load());
    player.freeRetired();
    EXPECT_TRUE (stale.gone);
}

TEST (CapturePlayer, AtTheRatesOfMostCapturesTheDrySignalPassesUnchanged)
{
    CapturePlayer player;
    player.prepare (48000.0, block);
    EXPECT_EQ (player.latency.load(), 0);
    const auto x = sine (1000, 440.0, 48000.0, 0.7f);
    EXPECT_EQ (play (player, x, block), x);
}

TEST (CapturePlayer, PostsAndClearsFromAnotherThreadEndPlayingTheLastPost)
{
    // The message thread posts captures and clears while the audio thread
    // plays; whatever interleaving happened, the last post is what plays in
    // the end, and every capture is freed exactly once.
    for (const bool endWithClear : { false, true })
    {
        SCOPED_TRACE (endWithClear ? "ending with a clear" : "ending with a capture");
        std::atomic<int> made { 0 }, freed { 0 };
        {
            CapturePlayer player;
            player.prepare (rate, 32);
            std::atomic<bool> posting { true };

            std::thread audio ([&] {
                std::vector<float> buffer (32);
                while (posting.load())
                {
                    std::fill (buffer.begin(), buffer.end(), 0.5f);
                    player.process (buffer.data(), (int) buffer.size(), 0.0f, -18.0f);
                }
            });

            std::mt19937 random (17);
            const int posts = 2000;
            for (int i = 0; i < posts; ++i)
            {
                const bool last = i == posts - 1;
                const bool clear = last ? endWithClear : random() % 3 == 0;
                if (clear)
                {
                    player.setCapture (nullptr);
                }
                else
                {
                    ++made;
                    auto model = std::make_unique<ScriptedModel> (gainOf (last ? 7.0 : 2.0), [&freed] { ++freed; });
                    player.setCapture (makeCapture (std::move (model), rate));
                }
                if (random() % 4 == 0)
                    player.freeRetired();
                if (random() % 8 == 0)
                    std::this_thread::yield();
            }
            posting = false;
            audio.join();

            // This thread plays on, freeing what retires, until the last post has settled.
            for (int round = 0; round < 8; ++round)
            {
                player.freeRetired();
                settle (player);
            }
            EXPECT_FLOAT_EQ (steadyOutput (player), endWithClear ? 1.0f : 7.0f);
            EXPECT_EQ (player.hasCapture.load(), ! endWithClear);
        }
        EXPECT_EQ (freed.load(), made.load());
    }
}

#ifdef SUMIRA_RUN_MODEL_TOOL
TEST (CapturePlayer, PlaysAWaveNetAsTheRunnerToolDoesTimesTheNormalisation)
{
    ScratchFolder scratch;
    const auto modelPath = scratch.write ("tiny.nam", waveNetCapture ({ 1, 2, 4, 8 }, 4, 2, 21, rate));

    // Silence first (longer than the crossfade), then noise.
    std::vector<float> x ((size_t) rate / 2, 0.0f);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (size_t i = 4096; i < x.size(); ++i)
        x[i] = noise (random);

    const auto inFile = scratch.file ("in.wav"), outFile = scratch.file ("out.wav");
    {
        juce::AudioBuffer<float> buffer (1, (int) x.size());
        buffer.copyFrom (0, 0, x.data(), (int) x.size());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (inFile), rate, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { SUMIRA_RUN_MODEL_TOOL, modelPath, inFile.getFullPathName(),
                                                 outFile.getFullPathName(), "--warm-up" }));
    const auto toolText = tool.readAllProcessOutput();
    ASSERT_EQ (tool.getExitCode(), 0u) << toolText;

    juce::AudioBuffer<float> expected;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (outFile), true));
        ASSERT_NE (reader, nullptr);
        expected.setSize (1, (int) reader->lengthInSamples);
        reader->read (&expected, 0, expected.getNumSamples(), 0, true, false);
    }
    ASSERT_EQ (expected.getNumSamples(), (int) x.size());

    juce::String error;
    auto capture = olnam::loadCaptureFile (modelPath, rate, error);
    ASSERT_NE (capture, nullptr) << error;
    const auto gain = std::pow (10.0f, 0.05f * (-18.0f - (float) capture->playbackLoudness));
    CapturePlayer player;
    player.prepare (rate, 512);
    player.setCapture (std::move (capture));
    const auto y = play (player, x, 512);

    double largest = 0.0;
    for (int i = 0; i < expected.getNumSamples(); ++i)
        largest = std::max (largest, (double) std::abs (expected.getSample (0, i)));
    ASSERT_GT (largest, 1.0e-3);
    for (size_t i = 2048; i < x.size(); ++i)
        ASSERT_NEAR (y[i], expected.getSample (0, (int) i) * gain, 1.0e-5 * largest * gain) << i;
}
#endif
