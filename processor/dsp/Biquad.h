#pragma once

// A second-order section in transposed direct form II, computed in double
// precision. Coefficients are already divided by a0. A new section is the
// identity; the designers write coefficients only and leave the state alone.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept { s1 = s2 = 0.0; }
};

// RBJ cookbook shapes. Each clamps f to 0.45 fs; the shelf slope is given as Q.
void designPeak (Biquad&, double fs, double f, double Q, double dB);
void designLowShelf (Biquad&, double fs, double f, double Q, double dB);
void designHighShelf (Biquad&, double fs, double f, double Q, double dB);
void designLowPass (Biquad&, double fs, double f, double Q);
void designHighPass (Biquad&, double fs, double f, double Q);
