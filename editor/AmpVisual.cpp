#include "editor/AmpVisual.h"

#include <algorithm>
#include <cmath>

namespace
{
// A refresh that comes a little early still steps: at most about 62 steps a
// second, yet a 60 Hz display whose timer fires every 16 ms is not halved.
constexpr double minimumStep = 0.8 / 62.0;
constexpr double longestStep = 0.1;         // a pause never jumps the animation
constexpr std::int64_t resyncFrames = 400;  // frames consumed when the reading position jumps
constexpr std::int64_t maximumLag = 1984;   // never read nearer than 64 frames to the writer's slot
constexpr float framesPerSecond = 120.0f;
constexpr float columnWidth = 2.5f;
constexpr float scrollSpeed = framesPerSecond * columnWidth; // px/s

float shaped (float v, float norm)
{
    const float magnitude = std::pow (std::min (std::abs (v) / norm, 1.0f), 0.85f);
    return v > 0.0f ? magnitude : (v < 0.0f ? -magnitude : 0.0f);
}
} // namespace

AmpVisual::AmpVisual (const kelto::WaveFeed& waveFeed) : feed (waveFeed)
{
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
    particles.reserve (maxParticles);
    // JUCE 7's attachment passes no time stamp: take the high-resolution clock.
    vblank = juce::VBlankAttachment (this, [this] { onVBlank (juce::Time::getMillisecondCounterHiRes() * 0.001); });
}

AmpVisual::~AmpVisual() = default;

void AmpVisual::setAmp (int ampIndex, bool crossFade)
{
    const int newStyle = juce::jlimit (0, 4, ampIndex);
    if (newStyle == style)
        return;
    previousStyle = style;
    style = newStyle;
    transition = crossFade ? 0.0f : 1.0f;
}

void AmpVisual::setBaseline (float y)
{
    baseline = y;
    resized();
}

void AmpVisual::resized()
{
    scaleUp = std::max ((baseline - 6.0f) * 0.5f, 8.0f);
    scaleDown = std::max (((float) getHeight() - baseline - 6.0f) * 0.72f, 8.0f);
}

bool AmpVisual::isShownForStepping() const
{
    if (! stepsOffScreen)
        return isShowing();
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

void AmpVisual::onVBlank (double timeSeconds)
{
    if (lastTime < 0.0)
    {
        lastTime = timeSeconds;
        return;
    }
    const double dt = timeSeconds - lastTime;
    if (dt < minimumStep)
        return; // a skipped refresh leaves lastTime, so the next one steps
    lastTime = timeSeconds;

    if (! isShownForStepping())
        return;
    advance ((float) std::min (dt, longestStep));
    repaint();
}

void AmpVisual::advance (float dt)
{
    clock += dt;
    // The counter is read once per step; only frames below it are read, and
    // none more than maximumLag behind it.
    const auto c = (std::int64_t) feed.readFrameCounter();

    if (! started || c < readCounter || c - readCounter > maximumLag)
    {
        readCounter = c > resyncFrames ? c - resyncFrames : 0;
        started = true;
        scroll = (double) (c - 3);
    }

    const auto p = readCounter;
    while (readCounter < c)
        consumeFrame (readCounter++);

    sinceFrame = c > p ? 0.0f : sinceFrame + dt;

    const float target = sinceFrame < 0.25f ? 1.0f : 0.0f;
    const float rate = std::min ((target > activity ? 8.0f : 2.0f) * dt, 1.0f);
    activity += (target - activity) * rate;

    if (c > 0)
    {
        // Run at the feed's speed, pulled gently toward three frames behind the
        // newest, never more than 51 behind nor past the last written one.
        const auto newest = (double) c;
        auto s = scroll + (double) (framesPerSecond * dt);
        s += (newest - 3.0 - s) * std::min (4.0 * dt, 1.0);
        scroll = s < newest - 51.0 ? newest - 51.0 : std::min (s, newest - 1.0);
    }

    transition = std::min (transition + dt / 0.35f, 1.0f);
    flash = std::max (flash - 2.5f * dt, 0.0f);

    spawnAmbient (dt);
    stepParticles (dt);
}

void AmpVisual::consumeFrame (std::int64_t frame)
{
    const auto slot = (size_t) (frame & (ringSize - 1));
    float hi = feed.maximum ((std::uint64_t) frame);
    float lo = feed.minimum ((std::uint64_t) frame);
    if (! std::isfinite (hi) || ! std::isfinite (lo))
        hi = lo = 0.0f;

    follower = std::max ({ follower * 0.9965f, hi, -lo });
    const float norm = std::max (follower, 0.02f) / 0.95f;
    shapedMax[slot] = shaped (hi, norm);
    shapedMin[slot] = shaped (lo, norm);

    const float l = std::max ({ 0.0f, shapedMax[slot], -shapedMin[slot] });
    const float lowestRecent = std::min (l, *std::min_element (recentLevels.begin(), recentLevels.end()));
    recentLevels[(size_t) (frame % 6)] = l;
    level = l;

    bool big = false;
    if (holdoff <= 0 && l > 0.3f && l - lowestRecent > 0.22f)
    {
        holdoff = 10;
        big = activity > 0.5f;
    }
    else if (holdoff > 0)
    {
        --holdoff;
    }

    spawnForFrame (l * activity, big);
}

// Every random draw of a particle is taken in the order its fields are listed
// (braced initialisers are evaluated left to right), so a run is repeatable.
void AmpVisual::spawnForFrame (float k, bool big)
{
    const auto w = (float) getWidth();
    if (w <= 0.0f)
        return;
    const float e = w - 4.0f; // where the newest column is drawn
    const float top = baseline - scaleUp * k;

    switch (style)
    {
        case 0:
        {
            const float x = w * nextRandom();
            const float v = columnLevel (x);
            if (v > 0.12f && 0.55f * std::pow (v, 1.5f) > nextRandom())
                addParticle ({ x, baseline - (0.75f + 0.25f * nextRandom()) * scaleUp * v, -(5.0f + 20.0f * nextRandom()),
                               -(18.0f + 37.0f * nextRandom()), 0.0f, 1.4f + 1.8f * nextRandom(),
                               0.8f + 1.0f * nextRandom(), nextRandom(), Mote });
            if (big)
                for (int i = 0; i < 5; ++i)
                    addParticle ({ e - 30.0f * nextRandom(), top - 4.0f + 12.0f * nextRandom(), -(20.0f + 40.0f * nextRandom()),
                                   -(40.0f + 50.0f * nextRandom()), 0.0f, 1.0f + 1.2f * nextRandom(), 1.0f + nextRandom(),
                                   nextRandom(), Mote });
            break;
        }
        case 1:
            if (big)
            {
                const int count = 2 + (int) (4.0f * k);
                for (int i = 0; i < count; ++i)
                    addParticle ({ e - 20.0f * nextRandom(), top + 4.0f, -(40.0f + 100.0f * nextRandom()),
                                   -(70.0f + 100.0f * nextRandom()), 0.0f, 0.9f + 0.6f * nextRandom(),
                                   1.4f + 1.4f * nextRandom(), nextRandom(), Ember });
            }
            break;
        case 2:
            if (big)
            {
                for (int j = 0; j < 12; ++j)
                {
                    const bool upward = j < 8;
                    const float angle = upward ? -3.0f + 2.85f * nextRandom() : 0.15f + 2.85f * nextRandom();
                    const float speed = (90.0f + 170.0f * nextRandom()) * (k + 0.5f);
                    const float y = upward ? top : baseline + 0.8f * scaleDown * k;
                    const float life = 0.3f + 0.3f * nextRandom();
                    addParticle ({ e, y, speed * std::cos (angle), speed * std::sin (angle), 0.0f, life, 1.0f, nextRandom(), Streak });
                }
                const float life = 0.8f + 0.4f * nextRandom();
                const float size = (14.0f + 16.0f * nextRandom()) * (k + 0.6f);
                addParticle ({ e - 6.0f, top, 0.0f, 0.0f, 0.0f, life, size, nextRandom(), Arc });
            }
            else if (k > 0.6f && nextRandom() < 0.012f)
            {
                const float life = 0.7f + 0.4f * nextRandom();
                const float size = 10.0f + 12.0f * nextRandom();
                addParticle ({ e - 6.0f, top, 0.0f, 0.0f, 0.0f, life, size, nextRandom(), Arc });
            }
            break;
        case 3:
            if (big)
            {
                flash = 1.0f;
                const float y = baseline - scaleDown * k;
                addParticle ({ e, y, 0.0f, 0.0f, 0.0f, 0.25f, k, 0.0f, Flash });
                const int count = 8 + (int) (16.0f * k);
                for (int i = 0; i < count; ++i)
                {
                    const float angle = -2.6f + 1.7f * nextRandom();
                    const float speed = 110.0f + 210.0f * nextRandom();
                    const float life = 0.5f + 0.5f * nextRandom();
                    addParticle ({ e, y, speed * std::cos (angle) - 90.0f, speed * std::sin (angle), 0.0f, life, 1.0f, nextRandom(), Spark });
                }
            }
            break;
        default:
            if (big)
                addParticle ({ e, top, 0.0f, 0.0f, 0.0f, 0.7f, k + 0.5f, nextRandom(), Ring });
            break;
    }
}

void AmpVisual::spawnAmbient (float dt)
{
    if (style != 0 || ! (2.5f * dt > nextRandom()))
        return;
    const auto w = (float) getWidth();
    addParticle ({ 0.1f * w + 0.9f * w * nextRandom(), baseline - 6.0f + 12.0f * nextRandom(), -(4.0f + 10.0f * nextRandom()),
                   -(10.0f + 20.0f * nextRandom()), 0.0f, 1.5f + 1.5f * nextRandom(), 0.6f + 0.6f * nextRandom(), nextRandom(), Mote });
}

void AmpVisual::addParticle (const Particle& p)
{
    if ((int) particles.size() < maxParticles)
        particles.push_back (p); // within the reserved storage: never reallocates
}

void AmpVisual::stepParticles (float dt)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const float drag = std::exp (-2.5f * dt);

    for (auto& p : particles)
    {
        p.age += dt;
        switch (p.kind)
        {
            case Mote:
                p.vy -= 4.0f * dt;
                p.y += p.vy * dt;
                p.x += (p.vx + 14.0f * std::sin (6.28f * p.seed + 2.3f * p.age)) * dt;
                break;
            case Ember:
                p.vy += 260.0f * dt;
                p.x += p.vx * dt;
                p.y += p.vy * dt;
                break;
            case Streak:
                p.vx *= drag;
                p.vy *= drag;
                p.x += (p.vx - scrollSpeed) * dt;
                p.y += p.vy * dt;
                break;
            case Spark:
                p.vy += 620.0f * dt;
                p.x += p.vx * dt;
                p.y += p.vy * dt;
                if (p.y > h - 2.0f && p.vy > 0.0f)
                {
                    p.vy = -0.35f * p.vy;
                    p.y = h - 2.0f;
                    p.vx = 0.6f * p.vx;
                }
                break;
            default: // Arc, Flash, Ring: carried with the waveform
                p.x -= scrollSpeed * dt;
                break;
        }
    }

    particles.erase (std::remove_if (particles.begin(), particles.end(),
                                     [w, h] (const Particle& p)
                                     {
                                         return p.age >= p.life || p.x < -60.0f || p.x > w + 60.0f || p.y < -60.0f
                                                || p.y > h + 60.0f;
                                     }),
                     particles.end());
}

float AmpVisual::columnLevel (float x) const
{
    const auto frame = (std::int64_t) std::floor (scroll) - (std::int64_t) std::floor (((float) getWidth() - x) / columnWidth);
    if (frame < 0 || readCounter == 0 || frame >= readCounter || readCounter - frame >= ringSize)
        return 0.0f;
    return std::max (shapedMax[(size_t) (frame & (ringSize - 1))], 0.0f) * activity;
}

// The 48-bit linear congruential step of drand48, giving the top 32 bits of
// the state as a number in [0, 1).
float AmpVisual::nextRandom() noexcept
{
    rng = (rng * 0x5DEECE66DULL + 11u) & ((1ULL << 48) - 1);
    return std::min ((float) (std::uint32_t) (rng >> 16) * 0x1p-32f, 0.9999999f);
}

// MurmurHash3's 64-bit finaliser: a stateless number in [0, 1] per integer.
float AmpVisual::hash01 (std::int64_t n) noexcept
{
    auto a = (std::uint64_t) n + (1ULL << 40);
    a ^= a >> 33;
    a *= 0xff51afd7ed558ccdULL;
    a ^= a >> 33;
    a *= 0xc4ceb9fe1a85ec53ULL;
    a ^= a >> 33;
    return (float) (a & 0xffffff) / 16777215.0f;
}

// Smooth noise in [-1, 1]: hashed values at the integers, eased between them.
// The argument is a double: frame numbers and the clock grow large over a
// long session, and a float would make the noise move in visible steps.
float AmpVisual::valueNoise (double x) noexcept
{
    const double i = std::floor (x);
    const double t = x - i;
    const auto n = (std::int64_t) i;
    const double a = 2.0 * hash01 (n) - 1.0;
    const double b = 2.0 * hash01 (n + 1) - 1.0;
    return (float) (a + (b - a) * t * t * (3.0 - 2.0 * t));
}
