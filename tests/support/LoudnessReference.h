#pragma once

// The loudness measurement written out plainly, as a reference for the
// plug-in's own: the seeded phrase of plucked strings, and the RMS in dB of a
// signal past its first 20 ms.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace sumira_test
{
inline std::vector<double> referenceTestPhrase (double rate)
{
    const int length = (int) (1.6 * rate);
    std::vector<double> phrase ((std::size_t) length, 0.0);
    std::mt19937 engine (20261112u);

    // Two 32-bit draws give 53 random bits: a double evenly in [-1, 1).
    auto uniform = [&engine] {
        const double first = engine();
        const double second = engine();
        const double c = (second * 2097152.0 + std::floor (first / 2048.0)) / 9007199254740992.0;
        return 2.0 * c - 1.0;
    };

    auto pluck = [&] (double start, double frequency, double duration, double decay, double level) {
        const int n = std::max (2, (int) std::round (rate / frequency));
        std::vector<double> ring;
        double s = 0.0;
        for (int k = 0; k < n; ++k)
        {
            s = s + (uniform() - s) * 0.3;
            ring.push_back (s * level);
        }
        const int from = (int) (start * rate);
        const int to = std::min ((int) ((start + duration) * rate), length);
        int t = 0;
        for (int i = from; i < to; ++i)
        {
            const double v = ring[(std::size_t) t];
            ring[(std::size_t) t] = (ring[(std::size_t) t] + ring[(std::size_t) ((t + 1) % n)]) * decay * 0.5;
            const double fade = std::min ((to - i) / (0.008 * rate), 1.0);
            phrase[(std::size_t) i] += v * fade;
            t = (t + 1) % n;
        }
    };

    pluck (0.02, 82.41, 0.55, 0.998, 0.6);
    pluck (0.03, 123.47, 0.55, 0.998, 0.5);
    pluck (0.04, 164.81, 0.55, 0.997, 0.45);
    for (int k = 0; k < 4; ++k)
        pluck (0.62 + 0.12 * k, 82.41, 0.1, 0.985, 0.7);
    const double chord[] = { 196.0, 246.9, 293.7, 329.6 };
    for (int k = 0; k < 4; ++k)
        pluck (1.1 + 0.12 * k, chord[k], 0.12, 0.996, 0.5);

    const double b = std::exp (-2.0 * M_PI * 4000.0 / rate);
    double lowPassed = 0.0, blocked = 0.0, peak = 1.0e-9;
    for (auto& x : phrase)
    {
        const double next = lowPassed + (x - lowPassed) * (1.0 - b);
        blocked = (blocked + next - lowPassed) * 0.995;
        lowPassed = next;
        x = blocked;
        peak = std::max (peak, std::abs (blocked));
    }
    for (auto& x : phrase)
        x *= 0.5 / peak;
    return phrase;
}

// The RMS in dB of a model's answer past its first 20 ms, never below -120.
inline double referenceLoudnessDb (const std::vector<double>& answer, double rate)
{
    const auto skip = (std::size_t) std::floor (0.02 * rate);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = skip; i < answer.size(); ++i, ++count)
        sum += answer[i] * answer[i];
    const double rms = std::sqrt (sum / (double) std::max<std::size_t> (count, 1));
    return rms > 0.0 ? std::max (-120.0, 20.0 * std::log10 (rms)) : -120.0;
}
} // namespace sumira_test
