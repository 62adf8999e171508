/*
 * Synthesises the built-in cabinet impulse responses. Each cabinet's magnitude is the product of
 * analog peak, high-pass and low-pass terms from a fixed table, evaluated on a 16384-point grid.
 * The real cepstrum turns that magnitude into a minimum-phase response, which is cut to 2048
 * samples, given a wall reflection for cabinet 2, faded and normalised. normalisationGain measures
 * the mean magnitude of a response's first 50 ms at log-spaced frequencies from 200 Hz to 4 kHz,
 * and normaliseIR applies its inverse; the library also calls normalisationGain on user files.
 */
#include "processor/cabinet/CabinetIRs.h"

#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
using Complex = std::complex<double>;

// One second-order factor of a cabinet's magnitude; dB is read only for peak terms, and the pass
// terms carry 0.
struct Term
{
    enum Kind { peak, highPass, lowPass } kind;
    double f0, Q, dB;
};

// Each cabinet's magnitude as a product of analog second-order terms.
const std::vector<Term>& cabinetTerms (int cabinet)
{
    // Static, so the tables are built once and the returned reference stays valid.
    static const std::vector<Term> terms[4] = {
        // "4x12 Modern"
        { { Term::peak, 115.0, 1.0, 2.0 }, { Term::highPass, 85.0, 1.4, 0.0 }, { Term::peak, 420.0, 1.1, -2.0 },
          { Term::peak, 1400.0, 1.5, 2.0 }, { Term::peak, 2600.0, 2.0, 5.0 }, { Term::peak, 4000.0, 3.0, -4.0 },
          { Term::peak, 5200.0, 2.5, 3.0 }, { Term::lowPass, 5600.0, 0.9, 0.0 }, { Term::lowPass, 7200.0, 0.7, 0.0 },
          { Term::lowPass, 9500.0, 0.6, 0.0 } },
        // "4x12 Vintage"
        { { Term::peak, 210.0, 1.0, 1.5 }, { Term::highPass, 75.0, 1.2, 0.0 }, { Term::peak, 650.0, 1.0, -1.0 },
          { Term::peak, 1800.0, 1.2, 3.0 }, { Term::peak, 3300.0, 2.5, -2.5 }, { Term::lowPass, 4700.0, 0.8, 0.0 },
          { Term::lowPass, 6000.0, 0.7, 0.0 }, { Term::lowPass, 9000.0, 0.6, 0.0 } },
        // "2x12 Open Back"
        { { Term::peak, 160.0, 1.5, 2.0 }, { Term::highPass, 105.0, 0.75, 0.0 }, { Term::peak, 700.0, 1.5, -2.0 },
          { Term::peak, 2200.0, 1.5, 4.0 }, { Term::peak, 4500.0, 2.0, 2.0 }, { Term::lowPass, 6300.0, 0.8, 0.0 },
          { Term::lowPass, 8000.0, 0.7, 0.0 }, { Term::lowPass, 10500.0, 0.6, 0.0 } },
        // "1x12 Combo"
        { { Term::peak, 260.0, 1.2, 2.0 }, { Term::highPass, 120.0, 1.0, 0.0 }, { Term::peak, 900.0, 1.4, 2.5 },
          { Term::peak, 2400.0, 1.8, 3.0 }, { Term::peak, 3600.0, 3.0, -3.0 }, { Term::lowPass, 5200.0, 0.85, 0.0 },
          { Term::lowPass, 6500.0, 0.7, 0.0 }, { Term::lowPass, 9000.0, 0.6, 0.0 } },
    };
    // Indices 0 to 2 pick their own table; every other value, negative or above 2, falls to the
    // last one.
    return terms[cabinet >= 0 && cabinet <= 2 ? cabinet : 3];
}
} // namespace

double peakMagnitude (double f, double f0, double Q, double dB)
{
    const double a = f / f0;
    const double A = std::pow (10.0, dB / 40.0);
    // At f = f0 the ratio is (A / Q) / (1 / (A Q)) = A², that is 10^(dB / 20): dB = 6 gives about
    // 2.0. Far from f0 both terms tend to the same value, so the ratio tends to 1.
    return std::abs (Complex (1.0 - a * a, a * A / Q)) / std::abs (Complex (1.0 - a * a, a / (A * Q)));
}

double highPassMagnitude (double f, double f0, double Q)
{
    const double a = f / f0;
    // Tends to a² well below f0 (−12 dB per octave), equals Q at f0 and tends to 1 above it.
    return a * a / std::abs (Complex (1.0 - a * a, a / Q));
}

double lowPassMagnitude (double f, double f0, double Q)
{
    const double a = f / f0;
    // Tends to 1 below f0, equals Q at f0 and falls as 1 / a² above it.
    return 1.0 / std::abs (Complex (1.0 - a * a, a / Q));
}

double cabinetMagnitude (int cabinet, double f)
{
    double magnitude = 1.0;
    // Magnitudes multiply, so the decibel gains of the terms add.
    for (const auto& term : cabinetTerms (cabinet))
    {
        switch (term.kind)
        {
            case Term::peak: magnitude *= peakMagnitude (f, term.f0, term.Q, term.dB); break;
            case Term::highPass: magnitude *= highPassMagnitude (f, term.f0, term.Q); break;
            case Term::lowPass: magnitude *= lowPassMagnitude (f, term.f0, term.Q); break;
        }
    }
    return magnitude;
}

void complexFFT (std::vector<std::complex<double>>& data, bool inverse)
{
    // Eigen's inverse already divides by N.
    Eigen::FFT<double> fft;
    // The transform reads from this copy and writes into data, so source and destination are
    // separate buffers.
    const std::vector<Complex> input (data);
    if (inverse)
        fft.inv (data.data(), input.data(), (Eigen::Index) data.size());
    else
        fft.fwd (data.data(), input.data(), (Eigen::Index) data.size());
}

std::vector<float> buildCabinetIR (int cabinet)
{
    // Minimum phase from the magnitude by the real cepstrum.
    constexpr int N = 16384;
    constexpr int half = N / 2;

    std::vector<Complex> spectrum ((size_t) N);
    for (int i = 0; i <= half; ++i)
    {
        // Bin i lies at i · 48000 / 16384 ≈ 2.93 Hz per bin. Bin 0 is evaluated at 1 Hz instead of
        // 0, where the high-pass term would be exactly 0.
        const double f = std::max (i * cabinetIRRate / N, 1.0);
        // The log magnitude is floored at 1e-7 (−140 dB), so the logarithm stays finite.
        spectrum[(size_t) i] = std::log (std::max (cabinetMagnitude (cabinet, f), 1.0e-7));
        // Mirroring bins 1..half−1 to N − i makes the log spectrum real and even, so its inverse
        // transform, the cepstrum, is real and even too; bins 0 and half have no mirror.
        if (i >= 1 && i < half)
            spectrum[(size_t) (N - i)] = spectrum[(size_t) i];
    }

    complexFFT (spectrum, true); // the real cepstrum

    // Fold the anti-causal half onto the causal one.
    for (int i = 1; i < half; ++i)
        spectrum[(size_t) i] *= 2.0;
    // Bins 1..half−1 are doubled, 0 and half are kept, and the upper half is zeroed. Together
    // these turn the even cepstrum into that of the minimum-phase response with the same
    // magnitude.
    for (int i = half + 1; i < N; ++i)
        spectrum[(size_t) i] = 0.0;

    // Back to a log spectrum, now complex; exp gives the minimum-phase spectrum, and the inverse
    // transform gives its impulse response.
    complexFFT (spectrum, false);
    for (auto& bin : spectrum)
        bin = std::exp (bin);
    complexFFT (spectrum, true);

    // Only the first 2048 of the 16384 samples are kept; the fade below softens the cut.
    std::vector<float> ir ((size_t) cabinetIRLength);
    for (int n = 0; n < cabinetIRLength; ++n)
        ir[(size_t) n] = (float) spectrum[(size_t) n].real();

    // The open back's wall reflection: a one-tap comb of -0.22 at 52 samples
    // (1.08 ms). Going downward, each step reads the not yet changed earlier sample.
    if (cabinet == 2)
        for (int n = cabinetIRLength - 1; n >= 52; --n)
            ir[(size_t) n] -= 0.22f * ir[(size_t) (n - 52)];

    // Raised-cosine fade over the last quarter.
    for (int n = 0; n < 512; ++n)
        ir[(size_t) (1536 + n)] *= (std::cos (std::numbers::pi_v<float> * (float) n / 512.0f) + 1.0f) / 2.0f;

    // Scaled so the mean magnitude over 200 Hz..4 kHz is 1, whatever overall gain the term table
    // produces.
    normaliseIR (ir.data(), cabinetIRLength, cabinetIRRate);
    return ir;
}

double normalisationGain (const float* samples, int count, double fs)
{
    // With no samples the result is 0, which normaliseIR treats as "leave unchanged" and the
    // library as a refusal.
    if (count <= 0)
        return 0.0;

    // At most 50 ms: 2400 samples at 48 kHz, so the 2048-sample built-ins are read whole.
    const int length = std::min ((int) (0.05 * fs), count);
    int frequencies = 0;
    double sum = 0.0;
    // Multiplying by 1.1 from 200 Hz gives 32 frequencies, the last near 3838 Hz.
    for (double f = 200.0; f < 4000.0; f *= 1.1)
    {
        // The DTFT of the first 50 ms at f.
        const double w = 2.0 * std::numbers::pi * f / fs;
        Complex acc = 0.0;
        for (int i = 0; i < length; ++i)
            acc += (double) samples[i] * std::polar (1.0, -w * i);
        sum += std::abs (acc);
        ++frequencies;
    }
    // frequencies / sum is the inverse of the mean magnitude: magnitudes averaging 0.5 give a gain
    // of 2. A sum at or below 1e-12 counts as no energy and gives 0.
    return sum > 1.0e-12 ? frequencies / sum : 0.0;
}

void normaliseIR (float* samples, int count, double fs)
{
    const double gain = normalisationGain (samples, count, fs);
    // A zero gain means no energy in the band; the response is then left as it is.
    if (gain <= 0.0)
        return;
    const auto g = (float) gain;
    for (int i = 0; i < count; ++i)
        samples[i] *= g;
}
