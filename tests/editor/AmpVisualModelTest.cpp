/*
 * Tests an amplitude visual that reads maximum and minimum frames from a shared WaveFeed ring,
 * shapes them, detects hits, throws particles by style and steps its clock on display refreshes.
 * Each test builds its own feed and visual with the support helpers, then pushes frames, advances
 * time or calls onVBlank. It checks internal state through the Access helpers: particles, random
 * state, clock, reading counter, shaped arrays, activity and hold-off. Refresh tests attach a
 * RepaintCounter as the cached image and zero its count afterwards, because attaching it repaints
 * once.
 */
#include "AmpVisualTestSupport.h"
#include "RepaintCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

using namespace ampvisualtest;
using editortest::RepaintCounter;

namespace
{
// Counts particles per kind, so burst tests can compare the mix without depending on spawn order.
// Only kinds that occur get an entry, so an expected map must list just the kinds present.
std::map<int, int> countKinds (const std::vector<Particle>& particles)
{
    std::map<int, int> counts;
    for (const auto& p : particles)
        ++counts[p.kind];
    return counts;
}

// Steps with one new frame of maximum `hi` per step.
void stepFrame (AmpVisual& visual, kelto::WaveFeed& feed, float hi)
{
    pushFrame (feed, hi);
    // Each pushed frame is followed by a 1/120 s step, so hit tests count in single frames, one
    // frame per step.
    Access::advance (visual, 1.0f / 120.0f);
}
} // namespace

// Two visuals read the same feed and get the same style changes, so every particle field and the
// random state must match bit for bit after each phrase.
TEST (AmpVisualModel, TwoVisualsOnTheSameFeedAndRefreshesHoldTheSameParticles)
{
    auto feed = makeFeed();
    auto a = makeVisual (*feed), b = makeVisual (*feed);
    double t = 10.0;
    size_t mostParticles = 0;
    for (int style : { 0, 1, 2, 3, 4 })
    {
        a->setAmp (style);
        b->setAmp (style);
        // The next phrase starts one 60 Hz interval after the time the previous one returned, so
        // the five styles play one after another on a single timeline.
        t = playDemoPhrase (*feed, 2.0, t + 1.0 / 60.0, *a, *b);

        const auto& pa = Access::particles (*a);
        const auto& pb = Access::particles (*b);
        // This is an assertion rather than an expectation because the loop below indexes pb with
        // pa's indices.
        ASSERT_EQ (pa.size(), pb.size()) << "style " << style;
        mostParticles = std::max (mostParticles, pa.size());
        for (size_t i = 0; i < pa.size(); ++i)
        {
            SCOPED_TRACE (testing::Message() << "style " << style << ", particle " << i);
            // Exact equality rather than EXPECT_NEAR is used on purpose: both visuals must run the
            // same float operations in the same order.
            EXPECT_EQ (pa[i].x, pb[i].x);
            EXPECT_EQ (pa[i].y, pb[i].y);
            EXPECT_EQ (pa[i].vx, pb[i].vx);
            EXPECT_EQ (pa[i].vy, pb[i].vy);
            EXPECT_EQ (pa[i].age, pb[i].age);
            EXPECT_EQ (pa[i].life, pb[i].life);
            EXPECT_EQ (pa[i].size, pb[i].size);
            EXPECT_EQ (pa[i].seed, pb[i].seed);
            EXPECT_EQ (pa[i].kind, pb[i].kind);
        }
        // Equal random states show that both visuals drew the same number of values, not just that
        // they ended with matching particles.
        EXPECT_EQ (Access::rng (*a), Access::rng (*b));
    }
    // This guards against passing trivially on empty particle lists.
    EXPECT_GT (mostParticles, 10u); // the phrase did throw particles
}

TEST (AmpVisualModel, RandomNumbersFollowTheDrand48Generator)
{
    auto feed = makeFeed();
    auto visual = makeVisual (*feed);
    // The seeds cover zero, the largest 48-bit state and two arbitrary values.
    const std::uint64_t states[] = { 20261028, 0, (1ULL << 48) - 1, 0x123456789abcULL };
    for (auto state : states)
    {
        SCOPED_TRACE (state);
        Access::rng (*visual) = state;
        // The 48-bit state is split into three 16-bit words, lowest first, which is the layout
        // jrand48 expects in xsubi.
        unsigned short xsubi[3] = { (unsigned short) (state & 0xffff), (unsigned short) ((state >> 16) & 0xffff),
                                    (unsigned short) (state >> 32) };
        for (int i = 0; i < 2000; ++i)
        {
            // jrand48 returns the top 32 bits of the new state as a signed value. The cast reads
            // those bits as unsigned.
            const auto bits = (std::uint32_t) jrand48 (xsubi);
            // Multiplying by 2^-32 maps the bits into [0, 1). For bits 0xffffffff the float
            // conversion rounds to 2^32 and gives 1.0, so the clamp keeps every draw below 1.
            const float expected = std::min ((float) bits * 0x1p-32f, 0.9999999f);
            ASSERT_EQ (Access::nextRandom (*visual), expected) << "draw " << i;
            // The three words are put back into one 48-bit value to check that the visual's state
            // advanced exactly as the generator's did after each draw.
            const auto glibcState = (std::uint64_t) xsubi[0] | ((std::uint64_t) xsubi[1] << 16) | ((std::uint64_t) xsubi[2] << 32);
            ASSERT_EQ (Access::rng (*visual), glibcState);
        }
    }
}

TEST (AmpVisualModel, RefreshesStepAtMostAboutSixtyTwoTimesASecond)
{
    struct Case
    {
        double intervalMs;
        int steps; // of 60 intervals
    };
    // Intervals of 13 ms and longer step on every refresh. At 8.3 ms and 6.9 ms only every second
    // refresh steps, for example 30 steps out of 60 at 8.3 ms.
    const Case cases[] = {
        { 16.0, 60 },  // a 60 Hz display on a 16 ms timer
        { 16.7, 60 },  // 60 Hz
        { 13.0, 60 },  // 75 Hz
        { 8.3, 30 },   // 120 Hz: every second refresh
        { 6.9, 30 },   // 144 Hz: every second refresh
        { 40.0, 60 },  // 25 Hz
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.intervalMs);
        auto feed = makeFeed();
        auto visual = makeVisual (*feed);
        int repaints = 0;
        visual->setCachedComponentImage (new RepaintCounter (repaints));
        repaints = 0; // attaching repaints once

        // The first refresh only records its timestamp, so the clock stays at 0 and nothing
        // repaints.
        visual->onVBlank (100.0);
        EXPECT_EQ (Access::clock (*visual), 0.0) << "the first refresh only stores its time";
        EXPECT_EQ (repaints, 0);

        for (int i = 1; i <= 60; ++i)
            visual->onVBlank (100.0 + i * c.intervalMs * 0.001);
        EXPECT_EQ (repaints, c.steps);
        // A skipped refresh's time is not lost: the steps add up to the time passed.
        EXPECT_NEAR (Access::clock (*visual), 60 * c.intervalMs * 0.001, 1e-5);
    }
}

// After a 2 s gap the clock moves by only 0.1 s in a single step. The two repaints come from the
// 5.016 refresh and the refresh after the pause.
TEST (AmpVisualModel, APauseStepsOnceByATenthOfASecond)
{
    auto feed = makeFeed();
    auto visual = makeVisual (*feed);
    int repaints = 0;
    visual->setCachedComponentImage (new RepaintCounter (repaints));
    repaints = 0; // attaching repaints once
    visual->onVBlank (5.0);
    visual->onVBlank (5.016);
    const double before = Access::clock (*visual);
    visual->onVBlank (7.016);
    EXPECT_EQ (repaints, 2);
    EXPECT_NEAR (Access::clock (*visual) - before, 0.1, 1e-6);
}

TEST (AmpVisualModel, AHiddenVisualNeitherStepsNorRepaints)
{
    enum class Setup
    {
        shown,
        hidden,
        parentHidden,
        offScreenWithoutTheSwitch,
    };
    struct Case
    {
        Setup setup;
        bool steps;
    };
    const Case cases[] = {
        { Setup::shown, true },
        { Setup::hidden, false },
        { Setup::parentHidden, false },
        { Setup::offScreenWithoutTheSwitch, false }, // on screen, only a showing visual steps
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.setup);
        auto feed = makeFeed();
        // Fifty frames are waiting before any refresh, so a visual that steps must read all 50. A
        // visual that doesn't step leaves its reading counter at 0.
        pushFrames (*feed, 50, 0.5f);
        juce::Component parent;
        parent.setSize (width, height);
        auto visual = makeVisual (*feed);
        parent.addAndMakeVisible (*visual);
        if (c.setup == Setup::hidden)
            visual->setVisible (false);
        // The parent is never put on a desktop, so no case is truly showing. The shown case steps
        // only because stepping off screen stays on unless setStepsOffScreen(false) turns it off.
        if (c.setup == Setup::parentHidden)
            parent.setVisible (false);
        else
            parent.setVisible (true);
        if (c.setup == Setup::offScreenWithoutTheSwitch)
            visual->setStepsOffScreen (false);

        int repaints = 0;
        visual->setCachedComponentImage (new RepaintCounter (repaints));
        repaints = 0; // attaching repaints once
        for (int i = 0; i < 10; ++i)
            visual->onVBlank (1.0 + i / 60.0);
        // Ten refreshes give nine steps, because the first one only stores its time.
        EXPECT_EQ (repaints, c.steps ? 9 : 0);
        EXPECT_EQ (Access::clock (*visual) > 0.0, c.steps);
        EXPECT_EQ (Access::readCounter (*visual), c.steps ? 50 : 0);
        parent.removeChildComponent (visual.get());
    }
}

TEST (AmpVisualModel, TheClockKeepsEvenStepsAfterDaysOfRunning)
{
    auto feed = makeFeed();
    auto visual = makeVisual (*feed);
    // Six days is 518400 s. At that size a float has a spacing of 1/32 s, coarser than a 1/60 s
    // step, so a clock with only float precision could not add up to 1 s within 1e-5.
    Access::clock (*visual) = 6.0 * 24 * 3600;
    for (int i = 0; i < 60; ++i)
        Access::advance (*visual, 1.0f / 60.0f);
    EXPECT_NEAR (Access::clock (*visual) - 6.0 * 24 * 3600, 1.0, 1e-5);
}

TEST (AmpVisualFeed, AReadingPositionOutOfReachResynchronises)
{
    struct Case
    {
        const char* name;
        std::int64_t consumedBefore; // frames the visual read before (-1: never stepped)
        std::int64_t counter;        // the feed's counter at the step
        std::int64_t consumed;       // frames consumed by the step
        double scroll;               // after a step of length 0
    };
    // A fresh start, a counter below the reading position, or a jump of more than 1984 frames
    // makes the visual resynchronise. It then shapes at most the newest 400 frames and puts scroll
    // 3 frames behind the counter. A jump of exactly 1984 is still read frame by frame.
    const Case cases[] = {
        { "first step, few frames", -1, 250, 250, 247.0 },
        { "first step, many frames", -1, 5000, 400, 4997.0 },
        { "feed reset below the reading position", 1000, 300, 300, 297.0 },
        { "more than 1984 frames ahead", 1000, 1000 + 1985, 400, 1000 + 1985 - 3.0 },
        { "exactly 1984 frames ahead", 1000, 1000 + 1984, 1984, 1000 + 1984 - 51.0 },
        { "feed not written yet", -1, 0, 0, -3.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto feed = makeFeed();
        auto visual = makeVisual (*feed);
        if (c.consumedBefore >= 0)
        {
            // The earlier frames are pushed and consumed with a zero-length step, which sets the
            // reading position the case starts from.
            pushFrames (*feed, (int) c.consumedBefore, 0.5f, -0.25f);
            Access::advance (*visual, 0.0f);
            ASSERT_EQ (Access::readCounter (*visual), c.consumedBefore);
        }
        const auto written = (std::int64_t) feed->readFrameCounter();
        if (c.counter > written)
            pushFrames (*feed, (int) (c.counter - written), 0.5f, -0.25f);
        else
            feed->frameCounter.store ((std::uint64_t) c.counter); // the feed started again

        // Clearing the shaped maxima means the non-zero slots afterwards are exactly the frames
        // this step shaped, since each pushed frame has a maximum of 0.5.
        Access::shapedMax (*visual).fill (0.0f);
        // A zero-length step lets scroll show only where the resync put it, with no time-driven
        // movement added.
        Access::advance (*visual, 0.0f);

        const auto& shaped = Access::shapedMax (*visual);
        EXPECT_EQ (std::count_if (shaped.begin(), shaped.end(), [] (float v) { return v != 0.0f; }), c.consumed);
        EXPECT_EQ (Access::readCounter (*visual), c.counter);
        EXPECT_DOUBLE_EQ (Access::scroll (*visual), c.scroll);
    }
}

TEST (AmpVisualFeed, NonFiniteFramesAreSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float hi, lo;
    };
    const Case cases[] = { { inf, 0.0f }, { 0.0f, -inf }, { nan, -0.3f }, { 0.3f, nan }, { nan, nan } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hi << " " << c.lo);
        auto feed = makeFeed();
        auto visual = makeVisual (*feed);
        pushFrames (*feed, 20, 0.2f, -0.2f);
        Access::advance (*visual, 1.0f / 60.0f);
        const float follower = Access::follower (*visual);

        // The ring slots are written directly: push never stores a NaN.
        const auto frame = feed->readFrameCounter();
        // The slot index is the counter masked by 2047, matching a ring of 2048 frames. The
        // counter is raised afterwards so the visual sees one new frame.
        feed->maxima[frame & 2047].store (c.hi);
        feed->minima[frame & 2047].store (c.lo);
        feed->frameCounter.store (frame + 1);
        Access::advance (*visual, 1.0f / 60.0f);

        EXPECT_EQ (Access::shapedMax (*visual)[frame & 2047], 0.0f);
        EXPECT_EQ (Access::shapedMin (*visual)[frame & 2047], 0.0f);
        EXPECT_EQ (Access::level (*visual), 0.0f);
        // A non-finite frame counts as silence: the shaped slots and the level become 0, and the
        // follower decays by the per-frame factor 0.9965.
        EXPECT_FLOAT_EQ (Access::follower (*visual), follower * 0.9965f);

        // The next frame is shaped as usual.
        pushFrame (*feed, 0.2f, -0.2f);
        Access::advance (*visual, 1.0f / 60.0f);
        // A level above 0.9 on the next normal frame shows that the bad frame left no lasting
        // state.
        EXPECT_GT (Access::level (*visual), 0.9f);
    }
}

TEST (AmpVisualFeed, ActivityRisesWhileFramesArriveAndFallsAQuarterSecondAfterTheyStop)
{
    auto feed = makeFeed();
    auto visual = makeVisual (*feed, 3);
    const float dt = 0.02f;
    float expected = 0.0f;

    for (int step = 0; step < 30; ++step)
    {
        pushFrames (*feed, 2, 0.0f);
        Access::advance (*visual, dt);
        // Activity rises toward 1 at a rate of 8 per second. With dt 0.02, each step closes 16% of
        // the gap: 0, then 0.16, then 0.2944.
        expected += (1.0f - expected) * 8.0f * dt;
        ASSERT_NEAR (Access::activity (*visual), expected, 1e-5f) << "rising, step " << step;
    }
    for (int step = 1; step <= 60; ++step)
    {
        Access::advance (*visual, dt);
        // Activity keeps rising for 0.25 s after frames stop. From step 13 (0.26 s) it falls by 4%
        // per step, and after 48 falling steps it is below 0.2.
        if (step * dt >= 0.25f)
            expected -= expected * 2.0f * dt;
        else
            expected += (1.0f - expected) * 8.0f * dt;
        ASSERT_NEAR (Access::activity (*visual), expected, 1e-5f) << "after frames stopped, step " << step;
    }
    EXPECT_LT (expected, 0.2f);
    for (int step = 0; step < 5; ++step)
    {
        pushFrames (*feed, 2, 0.0f);
        Access::advance (*visual, dt);
        expected += (1.0f - expected) * 8.0f * dt;
        ASSERT_NEAR (Access::activity (*visual), expected, 1e-5f) << "resumed, step " << step;
    }
}

// Silent frames of 0.0 still count as arriving frames, so activity climbs past 0.999, yet no hit
// happens and the hold-off stays 0.
TEST (AmpVisualFeed, SilenceKeepsActivityWithoutHitsAndOnlyStyleZeroMakesAmbientMotes)
{
    for (int style = 0; style < 5; ++style)
    {
        SCOPED_TRACE (style);
        auto feed = makeFeed();
        auto visual = makeVisual (*feed, style);
        size_t motesSeen = 0;
        for (int step = 0; step < 600; ++step)
        {
            pushFrames (*feed, 2, 0.0f);
            Access::advance (*visual, 1.0f / 60.0f);
            const auto& particles = Access::particles (*visual);
            // Particles from styles 1 to 4 need a hit, so in silence only style 0 may hold any,
            // and those must all be motes.
            ASSERT_TRUE (style == 0 || particles.empty());
            for (const auto& p : particles)
                ASSERT_EQ (p.kind, AmpVisual::Mote);
            motesSeen = std::max (motesSeen, particles.size());
        }
        EXPECT_GT (Access::activity (*visual), 0.999f);
        EXPECT_EQ (Access::level (*visual), 0.0f);
        EXPECT_EQ (Access::holdoff (*visual), 0);
        EXPECT_EQ (motesSeen > 0, style == 0);
    }
}

TEST (AmpVisualHits, AHitNeedsARiseAndElevenFramesSinceTheLast)
{
    struct Case
    {
        const char* name;
        std::vector<float> frames; // maxima, one frame per step
        std::vector<int> hits;     // indices of the frames that hit
    };
    auto quiet = [] (int n) { return std::vector<float> ((size_t) n, 0.0f); };
    auto join = [] (std::initializer_list<std::vector<float>> parts)
    {
        std::vector<float> all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<float> loud { 0.5f };
    // A hit at index 6 blocks another for ten frames. Index 16 is ten frames later and ignored,
    // while index 17 is eleven frames later and hits. A drop to 0.45 and back, or a peak of 0.004,
    // gives no hit.
    const Case cases[] = {
        { "one attack, then sustained", join ({ quiet (6), loud, std::vector<float> (20, 0.5f) }), { 6 } },
        { "a second attack ten frames later", join ({ quiet (6), loud, quiet (9), loud }), { 6 } },
        { "a second attack eleven frames later", join ({ quiet (6), loud, quiet (10), loud }), { 6, 17 } },
        { "a small dip is no new rise", join ({ quiet (6), loud, std::vector<float> (12, 0.45f), loud }), { 6 } },
        { "a faint attack", join ({ quiet (6), { 0.004f } }), {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto feed = makeFeed();
        // Style 4 throws one ring per hit, so a growing particle count marks exactly the frames
        // that hit.
        auto visual = makeVisual (*feed, 4); // style 4 throws one ring per hit
        for (int i = 0; i < 120; ++i)
            stepFrame (*visual, *feed, 0.0f);
        ASSERT_GT (Access::activity (*visual), 0.5f);

        std::vector<int> hits;
        for (size_t i = 0; i < c.frames.size(); ++i)
        {
            const auto before = Access::particles (*visual).size();
            stepFrame (*visual, *feed, c.frames[i]);
            if (Access::particles (*visual).size() > before)
                hits.push_back ((int) i);
        }
        EXPECT_EQ (hits, c.hits);

        // The hold-off counts down to 0 and stays there.
        for (int i = 0; i < 40; ++i)
            stepFrame (*visual, *feed, 0.0f);
        EXPECT_EQ (Access::holdoff (*visual), 0);
    }
}

TEST (AmpVisualHits, AHitAtLowActivityArmsTheHoldOffWithoutABurst)
{
    for (int style = 1; style < 5; ++style)
    {
        SCOPED_TRACE (style);
        auto feed = makeFeed();
        auto visual = makeVisual (*feed, style);
        for (int i = 0; i < 120; ++i)
            stepFrame (*visual, *feed, 0.0f);
        // After 0.75 s without frames, activity has been falling for 0.5 s, which brings it to 0.5
        // or below.
        for (int i = 0; i < 90; ++i) // 0.75 s without frames
            Access::advance (*visual, 1.0f / 120.0f);
        ASSERT_LE (Access::activity (*visual), 0.5f);

        stepFrame (*visual, *feed, 0.5f);
        // The hit still sets the hold-off to 10 frames, even though it throws no particles and no
        // flash.
        EXPECT_EQ (Access::holdoff (*visual), 10);
        EXPECT_TRUE (Access::particles (*visual).empty());
        EXPECT_EQ (Access::flash (*visual), 0.0f);
    }
}

TEST (AmpVisualHits, BurstsByStyle)
{
    struct Case
    {
        int style;
        float strength;
        std::map<int, int> kinds;
    };
    // The number of embers and sparks scales with strength, from 6 to 4 and from 24 to 16 at half
    // strength. Motes, streaks, arcs, flashes and rings don't change with it.
    const Case cases[] = {
        { 0, 1.0f, { { AmpVisual::Mote, 5 } } },
        { 1, 1.0f, { { AmpVisual::Ember, 6 } } },
        { 1, 0.5f, { { AmpVisual::Ember, 4 } } },
        { 2, 1.0f, { { AmpVisual::Streak, 12 }, { AmpVisual::Arc, 1 } } },
        { 3, 1.0f, { { AmpVisual::Flash, 1 }, { AmpVisual::Spark, 24 } } },
        { 3, 0.5f, { { AmpVisual::Flash, 1 }, { AmpVisual::Spark, 16 } } },
        { 4, 1.0f, { { AmpVisual::Ring, 1 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "style " << c.style << ", k " << c.strength);
        auto feed = makeFeed();
        auto visual = makeVisual (*feed, c.style);
        Access::spawnForFrame (*visual, c.strength, true);
        const auto& particles = Access::particles (*visual);
        EXPECT_EQ (countKinds (particles), c.kinds);
        EXPECT_EQ (Access::flash (*visual), c.style == 3 ? 1.0f : 0.0f);

        // Thrown from the newest column, 4 px inside the right edge.
        const float e = width - 4.0f;
        for (const auto& p : particles)
        {
            EXPECT_LE (p.x, e);
            EXPECT_GE (p.x, e - 30.0f);
            EXPECT_EQ (p.age, 0.0f);
        }
        if (c.style == 3)
        {
            EXPECT_EQ (particles.front().kind, AmpVisual::Flash);
            // Style 3's flash sits below the baseline by scaleDown times strength. Style 4's ring
            // sits above it by scaleUp times strength.
            EXPECT_FLOAT_EQ (particles.front().y, baseline - Access::scaleDown (*visual) * c.strength);
        }
        if (c.style == 4)
        {
            EXPECT_FLOAT_EQ (particles.front().y, baseline - Access::scaleUp (*visual) * c.strength);
        }
    }
}

TEST (AmpVisualHits, NoBurstWithoutWidth)
{
    auto feed = makeFeed();
    auto visual = makeVisual (*feed, 3);
    visual->setSize (0, height);
    // With zero width there is no column to throw from, so neither particles nor the flash appear.
    Access::spawnForFrame (*visual, 1.0f, true);
    EXPECT_TRUE (Access::particles (*visual).empty());
    EXPECT_EQ (Access::flash (*visual), 0.0f);
}

TEST (AmpVisualParticles, NeverMoreThan260AndTheStoreNeverGrows)
{
    auto feed = makeFeed();
    auto visual = makeVisual (*feed, 3);
    auto& particles = Access::particles (*visual);
    // The data pointer is taken before any spawning, so an unchanged pointer afterwards shows the
    // vector never reallocated.
    const auto* storage = particles.data();
    for (int i = 0; i < 12; ++i) // 25 each
        Access::spawnForFrame (*visual, 1.0f, true);
    // Twelve style-3 bursts of 25 would make 300 particles. The store stops at 260: ten full
    // bursts fill slots 0 to 249, then a flash and nine sparks, and later spawns are dropped.
    EXPECT_EQ (particles.size(), 260u);
    EXPECT_EQ (particles.data(), storage);
    // The newest are the ones dropped: 10 full bursts, then a flash and 9 sparks.
    EXPECT_EQ (particles[250].kind, AmpVisual::Flash);
    EXPECT_EQ (particles[259].kind, AmpVisual::Spark);
}

TEST (AmpVisualParticles, ASparkBouncesOnTheBottomEverLower)
{
    auto feed = makeFeed();
    auto visual = makeVisual (*feed, 3);
    const float h = height;
    // The spark starts 3 px above the bottom, moving down at 100 px/s and right at 50 px/s.
    Access::addParticle (*visual, { 100.0f, h - 3.0f, 50.0f, 100.0f, 0.0f, 2.5f, 1.0f, 0.5f, AmpVisual::Spark });

    // In 0.01 s the spark's downward speed grows by 6.2 px/s and it passes the floor at height
    // minus 2. It is put back on the floor, its vertical speed is reversed and scaled by 0.35, and
    // its horizontal speed by 0.6. x still moves by the old 50 px/s times 0.01.
    Access::stepParticles (*visual, 0.01f);
    const auto& p = Access::particles (*visual).front();
    EXPECT_FLOAT_EQ (p.vy, -0.35f * (100.0f + 6.2f));
    EXPECT_FLOAT_EQ (p.y, h - 2.0f);
    EXPECT_FLOAT_EQ (p.vx, 0.6f * 50.0f);
    EXPECT_FLOAT_EQ (p.x, 100.5f);

    // Each flight reaches less high than the one before.
    std::vector<float> apexes;
    // highest tracks the smallest y (the highest point) of the current flight. An apex is recorded
    // when vy turns from negative to non-negative. A negative vy after that starts a new flight.
    float highest = h;
    bool rising = true;
    // The loop ends when the spark is removed, for example when its 2.5 s life runs out.
    while (! Access::particles (*visual).empty())
    {
        const float before = Access::particles (*visual).front().vy;
        Access::stepParticles (*visual, 0.002f);
        if (Access::particles (*visual).empty())
            break;
        const auto& q = Access::particles (*visual).front();
        highest = std::min (highest, q.y);
        if (rising && before < 0.0f && q.vy >= 0.0f)
        {
            apexes.push_back (highest);
            rising = false;
        }
        if (q.vy < 0.0f && ! rising)
        {
            rising = true;
            highest = h;
        }
    }
    ASSERT_GE (apexes.size(), 3u);
    for (size_t i = 1; i < apexes.size(); ++i)
        EXPECT_GT (apexes[i], apexes[i - 1]) << "bounce " << i;
}

TEST (AmpVisualStyles, SetAmpCrossFadesOnlyForANewStyle)
{
    auto feed = makeFeed();
    auto visual = makeVisual (*feed, 0);
    struct Step
    {
        int amp;         // -1000: advance 0.175 s instead
        int style, previousStyle;
        float transition;
    };
    // A fade runs from 0 to 1 over 0.35 s, so an advance of 0.175 s reaches half-way. Amounts
    // outside 0 to 4 are clamped, and setting the current style again leaves the fade alone.
    const Step steps[] = {
        { 0, 0, 0, 1.0f },      // the current style
        { -2, 0, 0, 1.0f },     // clamps to the current style
        { 4, 4, 0, 0.0f },      // a new style starts the fade
        { -1000, 4, 0, 0.5f },  // half-way
        { 7, 4, 0, 0.5f },      // clamps to 4: the fade goes on
        { 2, 2, 4, 0.0f },      // a change during the fade restarts it from the style then current
        { -1000, 2, 4, 0.5f },
        { -1000, 2, 4, 1.0f },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.amp);
        if (s.amp == -1000)
            Access::advance (*visual, 0.175f);
        else
            visual->setAmp (s.amp);
        EXPECT_EQ (Access::style (*visual), s.style);
        EXPECT_EQ (Access::previousStyle (*visual), s.previousStyle);
        EXPECT_NEAR (Access::transition (*visual), s.transition, 1e-6f);
    }
}

TEST (AmpVisualComponent, LetsClicksThroughAndDrawsOverWhatLiesBehind)
{
    auto feed = makeFeed();
    AmpVisual visual (*feed);
    bool self = true, children = true;
    visual.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    // Not being opaque means the component must draw over whatever lies behind it.
    EXPECT_FALSE (visual.isOpaque());
    // Capacity is reserved up front for the particle limit, which is what keeps the store from
    // reallocating later.
    EXPECT_GE (Access::particles (visual).capacity(), (size_t) AmpVisual::maxParticles);
    EXPECT_EQ (visual.backColour, juce::Colour (0xff171d24));
}

TEST (AmpVisualComponent, ScalesFollowTheBaselineAndTheHeight)
{
    struct Case
    {
        int h;
        float baseline;
        float up, down;
    };
    // Each scale has a floor of 8 px per unit. For a height of 20 and a baseline of 16, both
    // scales sit at that floor.
    const Case cases[] = {
        { 202, 134.0f, 64.0f, 44.64f }, // the window's
        { 202, 10.0f, 8.0f, 133.92f },  // never less than 8 px per unit
        { 20, 16.0f, 8.0f, 8.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.h << ", " << c.baseline);
        auto feed = makeFeed();
        // One visual sets the baseline before the size and the other after it. Both must end with
        // the same scales, so either call order gives the same result.
        AmpVisual baselineFirst (*feed), sizeFirst (*feed);
        baselineFirst.setBaseline (c.baseline);
        baselineFirst.setSize (width, c.h);
        sizeFirst.setSize (width, c.h);
        sizeFirst.setBaseline (c.baseline);
        for (const auto* visual : { &baselineFirst, &sizeFirst })
        {
            EXPECT_FLOAT_EQ (Access::scaleUp (*visual), c.up);
            EXPECT_FLOAT_EQ (Access::scaleDown (*visual), c.down);
        }
    }
}
