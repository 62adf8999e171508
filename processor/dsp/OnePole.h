#pragma once

#include <algorithm>
#include <cmath>

// One-pole low-pass in trapezoidal (topology-preserving) form, computed in
// double precision. Its cutoff is capped at 0.45 of the rate so the warped
// tangent stays finite.
inline double onePoleCoefficient (double rate, double cutoffHz) noexcept
{
    const double g = std::tan (3.14159265358979323846 * std::min (0.45 * rate, cutoffHz) / rate);
    return g / (1.0 + g);
}

inline double onePoleStep (double coef, double& state, double x) noexcept
{
    const double u = (x - state) * coef;
    const double y = state + u;
    state = y + u;
    return y;
}

struct OnePole
{
    double coef = 0.0;
    double state = 0.0;

    void setCutoff (double rate, double cutoffHz) noexcept { coef = onePoleCoefficient (rate, cutoffHz); }
    double process (double x) noexcept { return onePoleStep (coef, state, x); }
    void reset() noexcept { state = 0.0; }
};

// The same low-pass for a run of samples, on a local copy of the state. The
// state's step s + 2u is taken as (1 - 2 coef) s + 2 coef x, so each sample
// waits on one multiply-add of the previous one instead of four operations:
// the filter is the same, only the last bits of rounding differ.
struct OnePoleRun
{
    OnePoleRun (double coefficient, double initialState) noexcept
        : coef (coefficient), keep (1.0 - 2.0 * coefficient), twice (2.0 * coefficient), state (initialState)
    {
    }

    double process (double x) noexcept
    {
        const double y = state + (x - state) * coef;
        state = keep * state + twice * x;
        return y;
    }

    double coef, keep, twice, state;
};
