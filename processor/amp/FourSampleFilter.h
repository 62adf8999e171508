#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define SUMIRA_FOUR_SAMPLE_AVX 1
#endif

// Four doubles, the lanes of one block of samples: AVX registers where the
// build has them, plain arrays otherwise. The operations are the same fused
// multiply-adds either way.
namespace quad
{
#if SUMIRA_FOUR_SAMPLE_AVX
using Quad = __m256d;
inline Quad load (const double* p) noexcept { return _mm256_loadu_pd (p); }
inline void store (double* p, Quad q) noexcept { _mm256_storeu_pd (p, q); }
inline Quad broadcast (double x) noexcept { return _mm256_set1_pd (x); }
inline Quad multiply (Quad a, Quad b) noexcept { return _mm256_mul_pd (a, b); }
inline Quad add (Quad a, Quad b) noexcept { return _mm256_add_pd (a, b); }
inline Quad multiplyAdd (Quad a, Quad b, Quad c) noexcept { return _mm256_fmadd_pd (a, b, c); }
template <int lane>
inline Quad broadcastLane (Quad q) noexcept
{
    return _mm256_permute4x64_pd (q, lane * 0x55);
}
#else
struct Quad
{
    double v[4];
};
inline Quad load (const double* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline void store (double* p, Quad q) noexcept { std::copy (q.v, q.v + 4, p); }
inline Quad broadcast (double x) noexcept { return { { x, x, x, x } }; }
inline Quad multiply (Quad a, Quad b) noexcept
{
    return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } };
}
inline Quad add (Quad a, Quad b) noexcept
{
    return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } };
}
inline Quad multiplyAdd (Quad a, Quad b, Quad c) noexcept
{
    return { { std::fma (a.v[0], b.v[0], c.v[0]), std::fma (a.v[1], b.v[1], c.v[1]), std::fma (a.v[2], b.v[2], c.v[2]),
               std::fma (a.v[3], b.v[3], c.v[3]) } };
}
template <int lane>
inline Quad broadcastLane (Quad q) noexcept
{
    return broadcast (q.v[lane]);
}
#endif
} // namespace quad

// A linear filter section with `States` states (1 to 4) run four samples at a
// time. From the state s at the start of a block and the block's inputs u, the
// outputs are y = A u + B s and the state after the block s' = C u + D s. The
// weights come from running the section's own one-sample step on unit inputs
// and unit states, so it is the same filter, rounded differently; a block
// waits on one multiply-add per state of the block before, where the
// one-sample form waits on several per sample.
//
// A run may end inside a block: its inputs wait with the section and the next
// run completes the block, every output computed from the same state and
// inputs as in an unbroken run, so the output never depends on where runs are
// cut. The caller keeps the position in the block (the phase) and cuts runs
// into whole blocks and pieces of one block.
template <int States>
class FourSampleFilter
{
public:
    static_assert (States >= 1 && States <= 4);

    // Derives the weights from `step`, a callable (double state[States], double x)
    // -> double that runs one sample through the section and advances the state.
    // Pending inputs of a block begun with the old weights must be settled first.
    template <typename Step>
    void design (Step&& step) noexcept
    {
        // One impulse from rest serves every input: the section does not vary
        // in time, so an impulse at sample i of the block gives the same
        // outputs i samples later, and leaves the state the impulse at sample 0
        // has after 4 - i samples.
        double s[4] = {};
        std::array<double, 4> h {};
        std::array<std::array<double, 4>, 4> statesAfter {};
        for (int j = 0; j < 4; ++j)
        {
            h[(size_t) j] = step (s, j == 0 ? 1.0 : 0.0);
            std::copy (s, s + States, statesAfter[(size_t) j].begin());
        }
        for (int i = 0; i < 4; ++i)
        {
            for (int j = 0; j < 4; ++j)
                a[(size_t) i][(size_t) j] = j >= i ? h[(size_t) (j - i)] : 0.0;
            c[(size_t) i] = statesAfter[(size_t) (3 - i)];
        }

        const std::array<double, 4> zero {};
        for (int k = 0; k < States; ++k)
        {
            std::array<double, 4> state {};
            state[(size_t) k] = 1.0;
            respond (step, state.data(), zero.data(), b[(size_t) k].data(), d[(size_t) k].data());
        }
    }

    // Scales the outputs (not the state) by g, as if a gain followed the section.
    void scaleOutput (double g) noexcept
    {
        for (auto& column : a)
            for (auto& w : column)
                w *= g;
        for (auto& column : b)
            for (auto& w : column)
                w *= g;
    }

    void clear() noexcept
    {
        state.fill (0.0);
        pending.fill (0.0);
    }

    // Brings a block begun with these weights to a halt with the one-sample
    // step: afterwards the state is the state after the inputs received so
    // far, as at a block's start. Call it before the weights change.
    template <typename Step>
    void settle (Step&& step, int phase) noexcept
    {
        for (int i = 0; i < phase; ++i)
            step (state.data(), pending[(size_t) i]);
        pending.fill (0.0);
    }

    // Runs x[0..n) in place starting at `phase` within a block: either whole
    // blocks (phase 0, n a multiple of 4) or a piece of one block (phase + n <= 4).
    void run (double* x, int n, int phase) noexcept
    {
        if (phase == 0 && (n & 3) == 0)
        {
            quad::Quad s = quad::load (state.data());
            for (int i = 0; i < n; i += 4)
                quad::store (x + i, block (x + i, s));
            quad::store (state.data(), s);
            return;
        }

        std::copy (x, x + n, pending.begin() + phase);
        quad::Quad s = quad::load (state.data());
        alignas (32) double y[4];
        quad::store (y, block (pending.data(), s));
        std::copy (y + phase, y + phase + n, x);
        if (phase + n == 4)
        {
            quad::store (state.data(), s);
            pending.fill (0.0);
        }
    }

    // One block of four inputs in memory: returns the outputs and advances s.
    quad::Quad block (const double* u, quad::Quad& s) const noexcept
    {
        using namespace quad;
        return block (broadcast (u[0]), broadcast (u[1]), broadcast (u[2]), broadcast (u[3]), s);
    }

    // The same from the four inputs in one register (the outputs of a section before).
    quad::Quad block (quad::Quad u, quad::Quad& s) const noexcept
    {
        using namespace quad;
        return block (broadcastLane<0> (u), broadcastLane<1> (u), broadcastLane<2> (u), broadcastLane<3> (u), s);
    }

    // The state at the start of the block now running, for callers that chain
    // sections block by block (lanes past States are 0).
    quad::Quad loadState() const noexcept { return quad::load (state.data()); }
    void storeState (quad::Quad s) noexcept { quad::store (state.data(), s); }

private:
    // Each input broadcast to all four lanes.
    quad::Quad block (quad::Quad u0, quad::Quad u1, quad::Quad u2, quad::Quad u3, quad::Quad& s) const noexcept
    {
        using namespace quad;
        // The outputs in two short chains, so a section that follows waits less.
        Quad early = multiply (load (a[0].data()), u0);
        Quad late = multiply (load (a[2].data()), u2);
        early = multiplyAdd (load (a[1].data()), u1, early);
        late = multiplyAdd (load (a[3].data()), u3, late);
        Quad next = multiply (load (c[0].data()), u0);
        next = multiplyAdd (load (c[1].data()), u1, next);
        next = multiplyAdd (load (c[2].data()), u2, next);
        next = multiplyAdd (load (c[3].data()), u3, next);
        // The state's terms last: they are what the next block waits on.
        addStateTerms<0> (s, early, next);
        s = next;
        return add (early, late);
    }

    template <int k>
    void addStateTerms (quad::Quad s, quad::Quad& y, quad::Quad& next) const noexcept
    {
        if constexpr (k < States)
        {
            const quad::Quad sk = quad::broadcastLane<k> (s);
            y = quad::multiplyAdd (quad::load (b[(size_t) k].data()), sk, y);
            next = quad::multiplyAdd (quad::load (d[(size_t) k].data()), sk, next);
            addStateTerms<k + 1> (s, y, next);
        }
    }

    // Four samples of `inputs` through the one-sample step from `initial`:
    // the outputs and the state after them.
    template <typename Step>
    static void respond (Step& step, const double* initial, const double* inputs, double* outputs, double* after)
    {
        double s[4] = {};
        std::copy (initial, initial + States, s);
        for (int j = 0; j < 4; ++j)
            outputs[j] = step (s, inputs[j]);
        std::fill (after, after + 4, 0.0);
        std::copy (s, s + States, after);
    }

    // Columns: a[i] the outputs' weights of input i, b[k] of state k; c[i]
    // and d[k] the same for the next state (lanes past States are 0).
    alignas (32) std::array<std::array<double, 4>, 4> a {}, c {};
    alignas (32) std::array<std::array<double, 4>, States> b {}, d {};
    alignas (32) std::array<double, 4> state {};   // at the start of the block now running
    alignas (32) std::array<double, 4> pending {}; // the running block's inputs so far, then zeros
};
