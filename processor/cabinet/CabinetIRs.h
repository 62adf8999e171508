#pragma once

#include <complex>
#include <vector>

// The built-in cabinets: impulse responses synthesised from analytic magnitude
// responses, and the loudness normalisation every response gets.

constexpr int cabinetIRLength = 2048;
constexpr double cabinetIRRate = 48000.0;

// Magnitudes of the analog second-order shapes at f (a = f / f0).
double peakMagnitude (double f, double f0, double Q, double dB);
double highPassMagnitude (double f, double f0, double Q);
double lowPassMagnitude (double f, double f0, double Q);

// The speaker-and-microphone magnitude of built-in cabinet k at f; any index
// other than 0, 1, 2 gives cabinet 3.
double cabinetMagnitude (int cabinet, double f);

// In-place transform: forward with e^(-j 2 pi k n / N), inverse with
// e^(+j 2 pi k n / N) divided by N.
void complexFFT (std::vector<std::complex<double>>& data, bool inverse);

// Minimum-phase response of cabinet k (0..3): 2048 samples at 48 kHz, normalised.
std::vector<float> buildCabinetIR (int cabinet);

// The factor that brings the mean magnitude over 200 Hz..4 kHz of the first
// 50 ms to 1; 0 when the response has no energy there.
double normalisationGain (const float* samples, int count, double fs);

// Scales the response in place by normalisationGain, so every response plays at
// comparable loudness; a response without energy stays as it is.
void normaliseIR (float* samples, int count, double fs);
