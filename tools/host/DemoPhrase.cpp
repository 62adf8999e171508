#include "DemoPhrase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sumira::host
{
namespace
{
// A fixed-seed generator, so the phrase never changes between machines.
class NoiseSource
{
public:
    explicit NoiseSource (std::uint32_t seed) : state (seed) {}
    double next() noexcept // uniform in [-1, 1)
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / (double) (1u << 23) - 1.0;
    }

private:
    std::uint32_t state;
};

struct Note
{
    double start;    // seconds
    double midi;     // pitch
    double length;   // seconds until the finger lets go (the string is then damped)
    double velocity; // 0..1
};

double midiToHz (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }

// One plucked string: a noise burst shaped by the pick position fills a
// delay line one period long; a gentle, slightly lossy low-pass in the loop
// makes the higher partials die faster than the fundamental.
void addPluckedString (std::vector<double>& out, double fs, const Note& note, std::uint32_t seed)
{
    // The loop filter delays by `brightness` samples and the all-pass tunes
    // the fraction left over; keeping that fraction in [0.1, 1.1) keeps the
    // all-pass well away from its unstable edge.
    constexpr double brightness = 0.35;
    const double period = fs / midiToHz (note.midi);
    int length = (int) (period - brightness);
    double fraction = period - brightness - length;
    if (fraction < 0.1)
    {
        length -= 1;
        fraction += 1.0;
    }
    const double allpass = (1.0 - fraction) / (1.0 + fraction);

    NoiseSource noise (seed);
    std::vector<double> line ((size_t) length + 2, 0.0);

    // Excitation: soft-edged noise, low-passed by the pick's width, and a comb
    // that removes the partials with a node at the pick position (a fifth of
    // the string from the bridge).
    std::vector<double> burst ((size_t) length, 0.0);
    double lowPassed = 0.0;
    const double pickWidth = 0.35 + 0.45 * note.velocity;
    for (auto& sample : burst)
    {
        lowPassed += pickWidth * (noise.next() - lowPassed);
        sample = lowPassed;
    }
    const int pickOffset = std::max (1, (int) std::lround (0.2 * length));
    for (int i = 0; i < length; ++i)
        line[(size_t) i] = burst[(size_t) i] - (i >= pickOffset ? burst[(size_t) (i - pickOffset)] : 0.0);

    const int first = (int) std::lround (note.start * fs);
    const int release = first + (int) std::lround (note.length * fs);
    const int total = (int) out.size();
    // Loss per trip round the loop for a decay of 60 dB in t60 seconds: low
    // strings ring longer; a released string stops within about 50 ms.
    const double hz = fs / period;
    const double ringT60 = 6.0 + 4.0 * std::clamp ((70.0 - note.midi) / 30.0, 0.0, 1.0);
    const double ringLoss = std::pow (10.0, -3.0 / (ringT60 * hz));
    const double dampedLoss = std::pow (10.0, -3.0 / (0.05 * hz));
    const int end = std::min (total, release + (int) std::lround (0.3 * fs));

    double previous = 0.0, allpassState = 0.0;
    int index = 0;
    for (int n = first; n < end; ++n)
    {
        const double current = line[(size_t) index];
        const double loss = n < release ? ringLoss : dampedLoss;
        double looped = loss * ((1.0 - brightness) * current + brightness * previous);
        previous = current;

        // Fractional part of the period.
        const double tuned = allpass * looped + allpassState;
        allpassState = looped - allpass * tuned;
        looped = tuned;

        line[(size_t) index] = looped;
        index = (index + 1) % length;

        out[(size_t) n] += note.velocity * current;
    }
}

// The guitar body: a few resonances of the wood and the air, added to the
// string's own signal.
void applyBody (std::vector<double>& signal, double fs)
{
    struct Resonance
    {
        double hz, q, gain;
    };
    const Resonance resonances[] = { { 98.0, 6.0, 0.5 }, { 205.0, 8.0, 0.35 }, { 410.0, 5.0, 0.2 }, { 1200.0, 3.0, 0.1 } };

    std::vector<double> body (signal.size(), 0.0);
    for (const auto& r : resonances)
    {
        // Band-pass, constant peak gain.
        const double w0 = 2.0 * juce::MathConstants<double>::pi * r.hz / fs;
        const double alpha = std::sin (w0) / (2.0 * r.q);
        const double a0 = 1.0 + alpha;
        const double b0 = alpha / a0, b2 = -alpha / a0;
        const double a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = 0; i < signal.size(); ++i)
        {
            const double x = signal[i];
            const double y = b0 * x + s1;
            s1 = -a1 * y + s2;
            s2 = b2 * x - a2 * y;
            body[i] += r.gain * y;
        }
    }
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += body[i];
}
} // namespace

juce::AudioBuffer<float> makeDemoPhrase (double sampleRate)
{
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    const int total = (int) std::lround (demoPhraseSeconds * fs);
    std::vector<double> signal ((size_t) total, 0.0);

    // A short line in A minor, then an open E major chord strummed downwards
    // that rings out to the end.
    std::vector<Note> notes = {
        { 0.05, 45.0, 0.45, 0.9 }, // A2
        { 0.55, 48.0, 0.45, 0.7 }, // C3
        { 1.05, 50.0, 0.45, 0.8 }, // D3
        { 1.55, 52.0, 0.30, 0.7 }, // E3
        { 1.85, 55.0, 0.30, 0.7 }, // G3
        { 2.15, 57.0, 0.75, 1.0 }, // A3
    };
    const double chord[] = { 40.0, 47.0, 52.0, 56.0, 59.0, 64.0 }; // E2 B2 E3 G#3 B3 E4
    for (int s = 0; s < 6; ++s)
        notes.push_back ({ 3.1 + 0.014 * s, chord[s], 2.6, 0.85 - 0.05 * s });

    std::uint32_t seed = 20250601u;
    for (const auto& note : notes)
        addPluckedString (signal, fs, note, seed++);

    applyBody (signal, fs);

    // A gentle fade over the last 100 ms so the file ends in silence.
    const int fade = (int) std::lround (0.1 * fs);
    for (int i = 0; i < fade && i < total; ++i)
        signal[(size_t) (total - 1 - i)] *= (double) i / fade;

    double peak = 0.0;
    for (const double x : signal)
        peak = std::max (peak, std::abs (x));
    const double scale = peak > 0.0 ? std::pow (10.0, -12.0 / 20.0) / peak : 0.0;

    juce::AudioBuffer<float> phrase (1, total);
    for (int i = 0; i < total; ++i)
        phrase.setSample (0, i, (float) (signal[(size_t) i] * scale));
    return phrase;
}
} // namespace sumira::host
