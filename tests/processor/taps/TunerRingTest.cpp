#include "processor/taps/TunerRing.h"
#include "processor/taps/WaveFeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

// Feeds enough of a sine at the host rate to fill the whole ring.
void feedSine (TunerRing& ring, double fs, double hz, double amplitude)
{
    const int n = TunerRing::size * ring.decimation + 4096;
    for (int i = 0; i < n; ++i)
        ring.push ((float) (amplitude * std::sin (twoPi * hz * i / fs)));
}

std::unique_ptr<TunerRing> preparedRing (double fs)
{
    auto ring = std::make_unique<TunerRing>();
    ring->prepare (fs);
    return ring;
}

// Writes ring samples directly, newest last, as the audio thread would.
void fillRing (TunerRing& ring, const std::vector<float>& newestLast, double rate)
{
    ring.rate = rate;
    for (float s : newestLast)
    {
        const int w = ring.writeIndex.load();
        ring.samples[(size_t) w] = s;
        ring.writeIndex = (w + 1) % TunerRing::size;
    }
}
} // namespace

TEST (TunerRing, DecimationAndFrameLengthFollowTheRate)
{
    struct Case
    {
        double fs;
        int decimation;
        int samplesPerFrame;
    };
    const Case cases[] = {
        { 44100.0, 4, 368 },  // 3.675 rounds up; 367.5 rounds to even
        { 48000.0, 4, 400 },  //
        { 88200.0, 7, 735 },  // 7.35
        { 96000.0, 8, 800 },  //
        { 30000.0, 2, 250 },  // 2.5 rounds to even
        { 192000.0, 16, 1600 },
        { 8000.0, 1, 67 },    // 0.67 rounds to 1; 66.67 rounds to 67
        { 5000.0, 1, 42 },    // 0.42 rounds to 0, kept at 1
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fs);
        auto ring = preparedRing (c.fs);
        EXPECT_EQ (ring->decimation, c.decimation);
        EXPECT_DOUBLE_EQ (ring->rate.load(), c.fs / c.decimation);

        auto feed = std::make_unique<kelto::WaveFeed>();
        feed->prepare (c.fs);
        EXPECT_EQ (feed->samplesPerFrame, c.samplesPerFrame);
    }
}

TEST (TunerRing, PrepareKeepsContentsAndPosition)
{
    auto ring = preparedRing (48000.0);
    feedSine (*ring, 48000.0, 110.0, 0.5);
    const int index = ring->writeIndex.load();
    const float sample = ring->samples[5].load();

    ring->prepare (96000.0);
    EXPECT_EQ (ring->writeIndex.load(), index);
    EXPECT_EQ (ring->samples[5].load(), sample);
    EXPECT_EQ (ring->counter, 0);
}

TEST (DetectPitch, GuitarRangeReadsWithinHalfAHertzAtEveryRate)
{
    // Open strings and fretted notes up to C6, inside the estimator's lag range.
    const double notes[] = { 82.41, 98.0, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 523.25, 659.26, 880.0, 1046.5 };
    for (double fs : { 44100.0, 48000.0, 88200.0, 96000.0 })
        for (double hz : notes)
        {
            SCOPED_TRACE (testing::Message() << fs << " Hz rate, " << hz << " Hz tone");
            auto ring = preparedRing (fs);
            feedSine (*ring, fs, hz, 0.3);
            EXPECT_NEAR (detectPitch (*ring), hz, 0.5);
        }
}

TEST (DetectPitch, NoReadingAboveTheShortestLag)
{
    // The shortest lag is r / 1100 samples: a tone above it is never read at
    // its own pitch (E6 at 1318.5 Hz included), and no reading exceeds one lag
    // step beyond it.
    for (double fs : { 44100.0, 48000.0, 88200.0, 96000.0 })
        for (double hz : { 1318.5, 1500.0, 2000.0, 3000.0 })
        {
            SCOPED_TRACE (testing::Message() << fs << " Hz rate, " << hz << " Hz tone");
            auto ring = preparedRing (fs);
            feedSine (*ring, fs, hz, 0.3);
            const double r = ring->rate.load();
            const int minLag = std::max (2, (int) (r / 1100.0));
            const float f = detectPitch (*ring);
            EXPECT_LE (f, r / (minLag - 1));
            EXPECT_GE (f, 0.0f);
        }
}

TEST (DetectPitch, SilenceAndVeryQuietSignalsReadZero)
{
    auto silent = preparedRing (48000.0);
    feedSine (*silent, 48000.0, 110.0, 0.0);
    EXPECT_EQ (detectPitch (*silent), 0.0f);

    // A sine of peak 0.002 has an RMS of 0.0014, below the 0.0015 floor.
    auto quiet = preparedRing (48000.0);
    feedSine (*quiet, 48000.0, 110.0, 0.002);
    EXPECT_EQ (detectPitch (*quiet), 0.0f);

    // Just above the floor it reads.
    auto audible = preparedRing (48000.0);
    feedSine (*audible, 48000.0, 110.0, 0.0025);
    EXPECT_NEAR (detectPitch (*audible), 110.0, 0.5);

    // A fresh ring is all zeros.
    TunerRing fresh;
    EXPECT_EQ (detectPitch (fresh), 0.0f);
}

TEST (DetectPitch, EveryReadingIsZeroOrInsideTheLagRange)
{
    // Noise, clipped and mixed tones, steps, chirps and tones below the lowest
    // pitch (whose difference function still falls at the longest lag): the lag
    // refinement may never push a reading out of the lag range, to a negative
    // value or to infinity.
    std::mt19937 rng (20261216);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    const double r = 12000.0;
    const int minLag = 10, maxLag = 315;

    for (int trial = 0; trial < 400; ++trial)
    {
        std::vector<float> signal (1024);
        const int kind = trial % 6;
        const double f1 = 30.0 + 1400.0 * (0.5 + 0.5 * uniform (rng));
        const double f2 = 30.0 + 1400.0 * (0.5 + 0.5 * uniform (rng));
        const double belowRange = 30.0 + 8.0 * (0.5 + 0.5 * uniform (rng)); // 30 to 38 Hz
        for (int k = 0; k < 1024; ++k)
        {
            const double t = k / r;
            double s = 0.0;
            switch (kind)
            {
                case 0: s = uniform (rng); break;
                case 1: s = std::sin (twoPi * f1 * t) > 0.0 ? 0.4 : -0.4; break;
                case 2: s = 0.3 * std::sin (twoPi * f1 * t) + 0.3 * std::sin (twoPi * f2 * t) + 0.05 * uniform (rng); break;
                case 3: s = (k / (int) (3 + f1 / 50.0)) % 2 == 0 ? 0.2 : -0.1; break;
                case 4: s = 0.4 * std::sin (twoPi * (f1 + (f2 - f1) * k / 2048.0) * t); break;
                default: s = 0.4 * std::sin (twoPi * belowRange * t); break;
            }
            signal[(size_t) k] = (float) s;
        }

        TunerRing ring;
        fillRing (ring, signal, r);
        const float f = detectPitch (ring);
        SCOPED_TRACE (trial);
        ASSERT_TRUE (std::isfinite (f));
        if (f != 0.0f)
        {
            EXPECT_GE (f, r / (maxLag + 1));
            EXPECT_LE (f, r / (minLag - 1));
        }
    }
}

TEST (WaveFeed, FramesHoldTheExtremesAndTheCounterFollowsThem)
{
    auto feed = std::make_unique<kelto::WaveFeed>();
    feed->prepare (48000.0);

    // Frame 0 all positive: its minimum stays at 0. Frame 1 all negative: its maximum stays at 0.
    for (int i = 0; i < 400; ++i)
        feed->push (0.1f + 0.5f * (float) i / 400.0f);
    EXPECT_EQ (feed->readFrameCounter(), 1u);
    for (int i = 0; i < 399; ++i)
        feed->push (-0.2f - 0.001f * (float) i);
    EXPECT_EQ (feed->readFrameCounter(), 1u); // one sample short of the frame
    feed->push (-0.3f);
    EXPECT_EQ (feed->readFrameCounter(), 2u);

    EXPECT_FLOAT_EQ (feed->maximum (0), 0.1f + 0.5f * 399.0f / 400.0f);
    EXPECT_EQ (feed->minimum (0), 0.0f);
    EXPECT_EQ (feed->maximum (1), 0.0f);
    EXPECT_FLOAT_EQ (feed->minimum (1), -0.2f - 0.001f * 398.0f);

    // The ring wraps at 2048 frames: frame 2048 lands in slot 0.
    for (int f = 2; f <= 2048; ++f)
        for (int i = 0; i < 400; ++i)
            feed->push (f == 2048 ? 0.9f : 0.0f);
    EXPECT_EQ (feed->readFrameCounter(), 2049u);
    EXPECT_EQ (feed->maximum (2048), 0.9f);
    EXPECT_EQ (feed->maxima[0].load(), 0.9f);

    // A prepare keeps the counter and restarts the frame being built.
    for (int i = 0; i < 100; ++i)
        feed->push (0.5f);
    feed->prepare (96000.0);
    EXPECT_EQ (feed->readFrameCounter(), 2049u);
    EXPECT_EQ (feed->sampleCount, 0);
    EXPECT_EQ (feed->runningMax, 0.0f);
}
