/*
 * Measures how loud a model plays by synthesizing a fixed phrase of plucked strings, running it
 * through the model in blocks and reducing the output to RMS in dB. PhraseBuilder owns the phrase
 * buffer and a seeded engine. Each pluckString call fills a delay line from that engine and adds a
 * decaying string into the buffer. finish filters and normalizes the buffer and moves it out, so
 * it comes last.
 */
#include "capture/LoudnessEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace olnam
{
namespace
{
constexpr int modelBlock = 512;
constexpr double silenceDb = -120.0;

// Builds the phrase note by note; every note draws from the same engine, in order.
class PhraseBuilder
{
public:
    // The phrase is 1.6 s of samples, with a negative length clamped to zero. The fixed seed gives
    // every builder the same draws.
    explicit PhraseBuilder (double sampleRate)
        : rate (sampleRate), phrase ((std::size_t) std::max (0, (int) (1.6 * sampleRate)), 0.0), engine (20261112u)
    {
    }

    // A Karplus-Strong string started at `start` seconds, fading out over its last 8 ms.
    void pluckString (double start, double frequency, double duration, double decay, double level)
    {
        // The delay line holds one period: 44100 / 82.41 rounds to 535 samples. It has at least 2
        // slots, so each slot has a distinct neighbour.
        const int period = std::max ((int) std::lround (rate / frequency), 2);
        std::vector<double> ring ((std::size_t) period);
        double s = 0.0;
        for (auto& slot : ring)
        {
            // Each slot moves 30% toward a fresh draw, which smooths the noise that excites the
            // string.
            s += (uniform() - s) * 0.3;
            slot = s * level;
        }

        const int length = (int) phrase.size();
        const int first = (int) (start * rate);
        // A note running past the phrase is cut at its end, and its fade ends there too.
        const int end = std::min ((int) ((start + duration) * rate), length);
        const double fadeLength = 0.008 * rate;
        for (int i = first, t = 0; i < end; ++i)
        {
            const double v = ring[(std::size_t) t];
            const int next = (t + 1) % period;
            // Averaging a slot with its neighbour and scaling by decay damps high partials faster,
            // and a decay below 1 shortens the note.
            ring[(std::size_t) t] = (ring[(std::size_t) t] + ring[(std::size_t) next]) * decay * 0.5;
            // The gain is (end - i) / fadeLength capped at 1, so it ramps to 0 over the last 8 ms.
            // Notes are summed into the shared buffer.
            phrase[(std::size_t) i] += v * std::min ((double) (end - i) / fadeLength, 1.0);
            t = next;
        }
    }

    // One-pole low-pass at 4 kHz, then a DC blocker; scaled to peak at 0.5.
    std::vector<double> finish()
    {
        const double b = std::exp (-25132.741228718343 / rate);
        // peak starts just above zero, so a silent phrase scales by a finite factor.
        double y = 0.0, d = 0.0, peak = 1.0e-9;
        for (auto& x : phrase)
        {
            const double next = y + (x - y) * (1.0 - b);
            d = (d + next - y) * 0.995;
            x = d;
            peak = std::max (peak, std::abs (d));
            y = next;
        }
        const double scale = 0.5 / peak;
        for (auto& x : phrase)
            x *= scale;
        return std::move (phrase);
    }

private:
    // Uniform in [-1, 1): the top 53 bits of two successive 32-bit draws.
    double uniform()
    {
        const std::uint64_t first = engine();
        const std::uint64_t second = engine();
        // The 53 bits are 32 from the second draw shifted up 21 plus the top 21 of the first. The
        // ldexp call maps them to [0, 1).
        const std::uint64_t bits = (second << 21) + (first >> 11);
        return -1.0 + 2.0 * std::ldexp ((double) bits, -53);
    }

    double rate;
    std::vector<double> phrase;
    std::mt19937 engine;
};
} // namespace

// The note order fixes which draws each note gets, so reordering or adding a note changes every
// later note's samples.
std::vector<double> buildTestPhrase (double rate)
{
    PhraseBuilder builder (rate);
    builder.pluckString (0.02, 82.41, 0.55, 0.998, 0.6);
    builder.pluckString (0.03, 123.47, 0.55, 0.998, 0.5);
    builder.pluckString (0.04, 164.81, 0.55, 0.997, 0.45);
    for (int k = 0; k < 4; ++k)
        builder.pluckString (0.62 + 0.12 * k, 82.41, 0.1, 0.985, 0.7);
    const double chord[] = { 196.0, 246.9, 293.7, 329.6 };
    for (int k = 0; k < 4; ++k)
        builder.pluckString (1.1 + 0.12 * k, chord[k], 0.12, 0.996, 0.5);
    return builder.finish();
}

double estimateLoudness (nam::DSP& model, double rate)
{
    auto phrase = buildTestPhrase (rate);
    std::vector<double> output (phrase.size(), 0.0);

    const int length = (int) phrase.size();
    for (int start = 0; start < length; start += modelBlock)
    {
        if (nam::stop_requested())
            return std::numeric_limits<double>::quiet_NaN();
        double* in[] = { phrase.data() + start };
        double* out[] = { output.data() + start };
        // The last block may be shorter than 512 frames, which keeps it inside both buffers.
        model.process_block (in, out, std::min (modelBlock, length - start));
    }

    // The skip ends where the first pluck starts (0.02 s): 960 samples at 48 kHz.
    const int skip = (int) std::floor (0.02 * rate);
    double sum = 0.0;
    int count = 0;
    for (int i = skip; i < length; ++i, ++count)
        sum += output[(std::size_t) i] * output[(std::size_t) i];

    // count is length - skip, or 0 for a phrase shorter than the skip, in which case the divisor
    // falls back to 1.
    const double rms = std::sqrt (sum / (count > 1 ? (double) count : 1.0));
    // A NaN in the model's output also returns the floor.
    if (! (rms > 0.0))
        return silenceDb;
    // An RMS of 0.5 gives about -6 dB.
    return std::max (20.0 * std::log10 (rms), silenceDb);
}
} // namespace olnam
