#pragma once

// The kernels, written once over a register wrapper S (nam/simd.h) and
// compiled by each kernel file for its instruction set. Like the wrappers,
// everything has internal linkage; include only from the kernel files.

#include <type_traits>

#include "nam/kernels.h"
#include "nam/simd.h"

namespace nam::kernels
{
namespace
{
//==============================================================================
// tanh(x) = x P(x^2) / Q(x^2), a minimax rational fit on [0, 9] (degree 4
// over degree 4 in x^2; 2e-8 in exact arithmetic, within 3.4e-7 of tanh for
// every float once rounded). From 9 on tanh is 1 to within 3e-8. NaN fails
// the comparison and stays NaN; +-inf gives +-1.
//
// k x tanh(x) for a scale k >= 0 (one per lane) costs no more steps: k goes
// into the numerator's terms. With 32 registers the polynomials are
// evaluated in halves (x^2 and x^4 side by side): four dependent steps and a
// division after x^2 rather than five, for the recurrent models that wait
// for each result. With 16, the halves' extra live values would spill.
template <class S, bool scaled>
inline typename S::V tanh_rational (typename S::V x, typename S::V k) noexcept
{
    using V = typename S::V;
    const auto s = S::mul (x, x);
    const auto kx = scaled ? S::mul (k, x) : x;
    const auto kxs = S::mul (kx, s);
    V p, q;
    if constexpr (S::registers >= 32)
    {
        const auto s2 = S::mul (s, s);
        const auto p_low = S::fmadd (S::set1 (3.4865809e-03f), s, S::set1 (1.3373197e-01f));
        const auto p_high = S::fmadd (S::set1 (1.3184206e-08f), s, S::set1 (2.0471816e-05f));
        const auto q_low = S::fmadd (S::set1 (4.6706494e-01f), s, S::set1 (1.0f));
        const auto q_mid = S::fmadd (S::set1 (3.2713839e-04f), s, S::set1 (2.5841975e-02f));
        p = S::fmadd (p_high, s2, p_low);
        q = S::fmadd (S::fmadd (S::set1 (7.7026559e-07f), s2, q_mid), s2, q_low);
    }
    else
    {
        p = S::fmadd (S::set1 (1.3184206e-08f), s, S::set1 (2.0471816e-05f));
        q = S::fmadd (S::set1 (7.7026559e-07f), s, S::set1 (3.2713839e-04f));
        p = S::fmadd (p, s, S::set1 (3.4865809e-03f));
        q = S::fmadd (q, s, S::set1 (2.5841975e-02f));
        p = S::fmadd (p, s, S::set1 (1.3373197e-01f));
        q = S::fmadd (q, s, S::set1 (4.6706494e-01f));
        q = S::fmadd (q, s, S::set1 (1.0f));
    }
    // k x P(x^2) = k x c0 + k x^3 (c1 + c2 x^2 + ...).
    const auto numerator = S::fmadd (p, kxs, S::mul (S::set1 (9.9999991e-01f), kx));
    const auto saturated = scaled ? S::copy_sign (k, x) : S::sign_one (x);
    return S::select (S::greater_equal (S::abs (x), S::set1 (9.0f)), saturated, S::div (numerator, q));
}

template <class S>
inline typename S::V tanh_of (typename S::V x) noexcept
{
    return tanh_rational<S, false> (x, x);
}

template <class S>
inline typename S::V scaled_tanh (typename S::V x, typename S::V k) noexcept
{
    return tanh_rational<S, true> (x, k);
}

// sigmoid(x) = (1 + tanh(x / 2)) / 2: exactly 0 and 1 beyond +-18, 0.5 at 0.
template <class S>
inline typename S::V sigmoid_of_half (typename S::V half_x) noexcept
{
    const auto half = S::set1 (0.5f);
    return S::fmadd (half, tanh_of<S> (half_x), half);
}

template <class S>
inline typename S::V sigmoid_of (typename S::V x) noexcept
{
    return sigmoid_of_half<S> (S::mul (x, S::set1 (0.5f)));
}

template <class S>
inline typename S::V swish_of (typename S::V x) noexcept
{
    return S::mul (sigmoid_of<S> (x), x);
}

template <class S, typename F>
inline void map_in_place (float* data, long count, F f) noexcept
{
    constexpr int L = S::lanes;
    long i = 0;
    for (; i + L <= count; i += L)
        S::store (data + i, f (S::load (data + i)));
    if (i < count)
    {
        const int rest = static_cast<int> (count - i);
        S::store_first (data + i, f (S::load_first (data + i, rest)), rest);
    }
}

template <class S>
void tanh_in_place (float* data, long count) noexcept
{
    map_in_place<S> (data, count, [] (typename S::V x) { return tanh_of<S> (x); });
}

template <class S>
void sigmoid_in_place (float* data, long count) noexcept
{
    map_in_place<S> (data, count, [] (typename S::V x) { return sigmoid_of<S> (x); });
}

template <class S>
void swish_in_place (float* data, long count) noexcept
{
    map_in_place<S> (data, count, [] (typename S::V x) { return swish_of<S> (x); });
}

// The element-wise activations a product applies before storing; `row` is
// the first output row of the register.
template <class S>
inline typename S::V activate (typename S::V x, const ActivationView& activation, int row) noexcept
{
    switch (activation.kind)
    {
        case ActivationKind::identity:
            return x;
        case ActivationKind::tanh:
            return tanh_of<S> (x);
        case ActivationKind::sigmoid:
            return sigmoid_of<S> (x);
        case ActivationKind::swish:
            return swish_of<S> (x);
        case ActivationKind::hardtanh:
            return S::min (S::set1 (1.0f), S::max (S::set1 (-1.0f), x));
        case ActivationKind::relu:
            return S::select (S::greater (x, S::zero()), x, S::zero());
        case ActivationKind::leaky:
            return S::select (S::greater (x, S::zero()), x, S::mul (S::load (activation.row_slopes + row), x));
    }
    return x;
}

// The activation over N registers: register i holds rows first_row + (i / per_packet)
// x lanes onwards. The kind is chosen once for all of them.
template <class S, int N>
inline void activate_all (typename S::V (&values)[N], const ActivationView& activation, int first_row, int per_packet) noexcept
{
    const auto each = [&] (auto f)
    {
#pragma GCC unroll 32
        for (int i = 0; i < N; ++i)
            values[i] = f (values[i], first_row + (i / per_packet) * S::lanes);
    };
    using V = typename S::V;
    switch (activation.kind)
    {
        case ActivationKind::identity: break;
        case ActivationKind::tanh: each ([] (V x, int) { return tanh_of<S> (x); }); break;
        case ActivationKind::sigmoid: each ([] (V x, int) { return sigmoid_of<S> (x); }); break;
        case ActivationKind::swish: each ([] (V x, int) { return swish_of<S> (x); }); break;
        default: each ([&] (V x, int row) { return activate<S> (x, activation, row); }); break;
    }
}

//==============================================================================
// Rows [L x first_packet, L x (first_packet + P)) of NF frames starting at
// frame j: P x NF accumulators stay in registers for the whole depth; each
// input value is broadcast once and meets P weight vectors.
template <class S, int P, int NF>
inline void product_tile (const ProductView& m, int first_packet, const float* base, long stride, int j,
                          const ProductTarget& t) noexcept
{
    constexpr int L = S::lanes;
    typename S::V acc[P * NF];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
    {
        const auto b = S::load (m.bias + (first_packet + p) * L);
#pragma GCC unroll 16
        for (int f = 0; f < NF; ++f)
            acc[p * NF + f] = b;
    }

    // One loop over the whole depth, so the accumulators stay in registers.
    const float* w = m.weights + first_packet * L;
    const float* column = base + j * stride;
    for (int d = 0; d < m.depth; ++d, w += m.padded_rows)
    {
        const float* x = column + m.offsets[d];
        typename S::V wv[P];
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p)
            wv[p] = S::load (w + p * L);
#pragma GCC unroll 16
        for (int f = 0; f < NF; ++f)
        {
            const auto xv = S::broadcast (x + f * stride);
#pragma GCC unroll 16
            for (int p = 0; p < P; ++p)
                acc[p * NF + f] = S::fmadd (wv[p], xv, acc[p * NF + f]);
        }
    }

    // The addend, then the activation over the whole tile (one choice of kind
    // per tile), then the stores.
    const auto valid_rows = [&] (int p)
    {
        const int row = (first_packet + p) * L;
        return m.rows - row < L ? m.rows - row : L;
    };
    if (t.addend != nullptr)
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p)
        {
            const int row = (first_packet + p) * L, valid = valid_rows (p);
#pragma GCC unroll 16
            for (int f = 0; f < NF; ++f)
            {
                const float* addend = t.addend + (j + f) * t.addend_stride + row;
                acc[p * NF + f] = S::add (acc[p * NF + f], valid == L ? S::load (addend) : S::load_first (addend, valid));
            }
        }
    activate_all<S, P * NF> (acc, t.activation, first_packet * L, NF);

#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
    {
        const int row = (first_packet + p) * L, valid = valid_rows (p);
#pragma GCC unroll 16
        for (int f = 0; f < NF; ++f)
        {
            const auto value = acc[p * NF + f];
            const long frame = j + f;
            float* out = t.out + frame * t.out_stride + row;
            float* sum = t.sum != nullptr ? t.sum + frame * t.sum_stride + row : nullptr;
            if (valid == L)
            {
                S::store (out, value);
                if (sum != nullptr)
                    S::store (sum, S::add (S::load (sum), value));
            }
            else
            {
                // The last rows of a height that is not a multiple of the lanes.
                S::store_first (out, value, valid);
                if (sum != nullptr)
                    S::store_first (sum, S::add (S::load_first (sum, valid), value), valid);
            }
        }
    }
}

// Frames in tiles of NF, then of 4, the rest one at a time.
template <class S, int P, int NF>
inline void product_packets (const ProductView& m, int first_packet, const float* base, long stride, int n,
                             const ProductTarget& t) noexcept
{
    int j = 0;
    for (; j + NF <= n; j += NF)
        product_tile<S, P, NF> (m, first_packet, base, stride, j, t);
    if constexpr (NF > 4)
        for (; j + 4 <= n; j += 4)
            product_tile<S, P, 4> (m, first_packet, base, stride, j, t);
    for (; j < n; ++j)
        product_tile<S, P, 1> (m, first_packet, base, stride, j, t);
}

// All rows, at most four packets per pass (the frames per tile given for
// one to four packets), so the accumulators fit the register file.
template <class S, int NF1, int NF2, int NF3, int NF4>
inline void product_rows (const ProductView& m, const float* base, long stride, int n, const ProductTarget& t) noexcept
{
    const int packets = (m.rows + S::lanes - 1) / S::lanes;
    for (int first = 0; first < packets; first += 4)
        switch (packets - first < 4 ? packets - first : 4)
        {
            case 1: product_packets<S, 1, NF1> (m, first, base, stride, n, t); break;
            case 2: product_packets<S, 2, NF2> (m, first, base, stride, n, t); break;
            case 3: product_packets<S, 3, NF3> (m, first, base, stride, n, t); break;
            default: product_packets<S, 4, NF4> (m, first, base, stride, n, t); break;
        }
}

//==============================================================================
// Products over signals stored channel by channel (each row's frames side by
// side). A tile holds R output rows of NV registers of frames: each input
// row's frames are loaded once for R weights, each weight is broadcast once
// for NV registers, and every address is a fixed distance from the row's or
// the weights' start.

// The activation over `count` values of one row (its leaky slope given), in
// place, each result also added into `sum` unless that is null.
template <class S>
inline void activate_row (float* data, float* sum, int count, ActivationKind kind, float slope) noexcept
{
    using V = typename S::V;
    constexpr int L = S::lanes;
    const auto each = [&] (auto f)
    {
        int i = 0;
        for (; i + L <= count; i += L)
        {
            const auto y = f (S::load (data + i));
            S::store (data + i, y);
            if (sum != nullptr)
                S::store (sum + i, S::add (S::load (sum + i), y));
        }
        if (i < count)
        {
            const int rest = count - i;
            const auto y = f (S::load_first (data + i, rest));
            S::store_first (data + i, y, rest);
            if (sum != nullptr)
                S::store_first (sum + i, S::add (S::load_first (sum + i, rest), y), rest);
        }
    };
    switch (kind)
    {
        case ActivationKind::identity: each ([] (V x) { return x; }); break;
        case ActivationKind::tanh: each ([] (V x) { return tanh_of<S> (x); }); break;
        case ActivationKind::sigmoid: each ([] (V x) { return sigmoid_of<S> (x); }); break;
        case ActivationKind::swish: each ([] (V x) { return swish_of<S> (x); }); break;
        case ActivationKind::hardtanh: each ([] (V x) { return S::min (S::set1 (1.0f), S::max (S::set1 (-1.0f), x)); }); break;
        case ActivationKind::relu: each ([] (V x) { return S::select (S::greater (x, S::zero()), x, S::zero()); }); break;
        case ActivationKind::leaky:
        {
            const auto s = S::set1 (slope);
            each ([s] (V x) { return S::select (S::greater (x, S::zero()), x, S::mul (s, x)); });
            break;
        }
    }
}

// Frames [j, j + NV x lanes) of rows [r0, r0 + R); with `partial`, the last
// register holds only `last` frames (the rest are neither read nor written).
template <class S, int R, int NV, bool partial>
inline void channel_tile (const ProductView& m, int r0, const float* const* inputs, int j, int last,
                          const ProductTarget& t) noexcept
{
    using V = typename S::V;
    constexpr int L = S::lanes;
    const auto load = [last] (const float* p, int v)
    { return partial && v == NV - 1 ? S::load_first (p + v * L, last) : S::load (p + v * L); };
    const auto store = [last] (float* p, int v, V value)
    {
        if (partial && v == NV - 1)
            S::store_first (p + v * L, value, last);
        else
            S::store (p + v * L, value);
    };

    V acc[R][NV];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
    {
        const auto bias = S::set1 (m.bias[r0 + r]);
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v)
            acc[r][v] = bias;
    }
    // One loop over the whole depth, so the accumulators stay in registers.
    const float* w = m.weights + r0;
    for (int d = 0; d < m.depth; ++d, w += m.padded_rows)
    {
        const float* x = inputs[d] + j;
        V frames[NV];
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v)
            frames[v] = load (x, v);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
        {
            const auto weight = S::broadcast (w + r);
#pragma GCC unroll 16
            for (int v = 0; v < NV; ++v)
                acc[r][v] = S::fmadd (weight, frames[v], acc[r][v]);
        }
    }

    // The addend, the stores and, without an activation, the sum. An
    // activation runs afterwards over whole rows (channel_passes): long runs
    // of independent values keep its division and polynomials overlapped.
    const bool plain = t.activation.kind == ActivationKind::identity;
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
    {
        const long row = r0 + r;
        float* out = t.out + row * t.out_stride + j;
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v)
        {
            if (t.addend != nullptr)
                acc[r][v] = S::add (acc[r][v], load (t.addend + row * t.addend_stride + j, v));
            store (out, v, acc[r][v]);
            if (plain && t.sum != nullptr)
            {
                float* sum = t.sum + row * t.sum_stride + j;
                store (sum, v, S::add (load (sum, v), acc[r][v]));
            }
        }
    }
}

// The last frames of a pass: the fewest registers that hold them, the last one partly.
template <class S, int R, int NV>
inline void channel_tail (const ProductView& m, int r0, const float* const* inputs, int j, int vectors, int last,
                          const ProductTarget& t) noexcept
{
    if constexpr (NV > 1)
        if (vectors < NV)
        {
            channel_tail<S, R, NV - 1> (m, r0, inputs, j, vectors, last, t);
            return;
        }
    channel_tile<S, R, NV, true> (m, r0, inputs, j, last, t);
}

// Registers of frames per tile of R rows: enough accumulators to cover the
// multiply-add's latency, and all of them, the frames and a broadcast weight
// within the register file.
template <class S>
constexpr int channel_frame_vectors (int rows)
{
    if constexpr (S::registers >= 32)
        return rows <= 4 ? 4 : 2;
    else
        return rows <= 2 ? 4 : rows <= 3 ? 3 : 2;
}

template <class S, int R>
inline void channel_pass (const ProductView& m, int r0, const float* const* inputs, int n, const ProductTarget& t) noexcept
{
    constexpr int L = S::lanes, NV = channel_frame_vectors<S> (R), F = NV * L;
    int j = 0;
    for (; j + F <= n; j += F)
        channel_tile<S, R, NV, false> (m, r0, inputs, j, L, t);
    const int rest = n - j;
    if (rest > 0)
    {
        const int vectors = (rest + L - 1) / L;
        channel_tail<S, R, NV> (m, r0, inputs, j, vectors, rest - (vectors - 1) * L, t);
    }
}

// Passes of at most RMAX rows each, as even as they come.
template <class S, int RMAX>
inline void channel_passes (const ProductView& m, const float* const* inputs, int n, const ProductTarget& t) noexcept
{
    static_assert (RMAX >= 1 && RMAX <= 8);
    const int passes = (m.rows + RMAX - 1) / RMAX;
    int r0 = 0;
    for (int p = 0; p < passes; ++p)
    {
        const int left = passes - p, rows = (m.rows - r0 + left - 1) / left;
        switch (rows)
        {
            case 1: channel_pass<S, 1> (m, r0, inputs, n, t); break;
            case 2: channel_pass<S, 2> (m, r0, inputs, n, t); break;
            case 3: channel_pass<S, 3> (m, r0, inputs, n, t); break;
            case 4: channel_pass<S, 4> (m, r0, inputs, n, t); break;
            case 5: if constexpr (RMAX >= 5) channel_pass<S, 5> (m, r0, inputs, n, t); break;
            case 6: if constexpr (RMAX >= 6) channel_pass<S, 6> (m, r0, inputs, n, t); break;
            case 7: if constexpr (RMAX >= 7) channel_pass<S, 7> (m, r0, inputs, n, t); break;
            default: if constexpr (RMAX >= 8) channel_pass<S, 8> (m, r0, inputs, n, t); break;
        }
        r0 += rows;
    }
    if (t.activation.kind != ActivationKind::identity)
        for (int r = 0; r < m.rows; ++r)
            activate_row<S> (t.out + r * t.out_stride, t.sum != nullptr ? t.sum + r * t.sum_stride : nullptr, n,
                             t.activation.kind, t.activation.kind == ActivationKind::leaky ? t.activation.row_slopes[r] : 0.0f);
}

//==============================================================================
// The gates of G packets of hidden units (rows row0 .. row0 + G x lanes of
// each gate) for one frame: bias + W x (input, previous hidden state), summed
// in K interleaved chains so the one serial path through the frames has
// shorter dependency chains.
template <class S, int G, int K>
inline void lstm_gates (const LstmLayerView& layer, int inputs, int hidden, int gate_stride, const float* input,
                        const float* previous, int row0, typename S::V (&z)[4][G]) noexcept
{
    using V = typename S::V;
    constexpr int L = S::lanes;
    V acc[K][4][G];
#pragma GCC unroll 16
    for (int q = 0; q < 4; ++q)
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
        {
            acc[0][q][g] = S::load (layer.bias + q * gate_stride + row0 + g * L);
#pragma GCC unroll 16
            for (int k = 1; k < K; ++k)
                acc[k][q][g] = S::zero();
        }

    const long column_floats = 4L * gate_stride;
    const float* w = layer.weights + row0;
    const auto accumulate = [&] (int chain, const float* column, V value)
    {
#pragma GCC unroll 16
        for (int q = 0; q < 4; ++q)
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g)
                acc[chain][q][g] = S::fmadd (S::load (column + q * gate_stride + g * L), value, acc[chain][q][g]);
    };
    // The inputs do not depend on the previous frame: they start chain 0.
    for (int d = 0; d < inputs; ++d)
        accumulate (0, w + d * column_floats, S::broadcast (input + d));
    w += layer.input_size * column_floats;
    int d = 0;
    for (; d + K <= hidden; d += K, w += K * column_floats)
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            accumulate (k, w + k * column_floats, S::broadcast (previous + d + k));
    for (; d < hidden; ++d, w += column_floats)
        accumulate (0, w, S::broadcast (previous + d));

#pragma GCC unroll 16
    for (int q = 0; q < 4; ++q)
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
        {
            z[q][g] = acc[0][q][g];
#pragma GCC unroll 16
            for (int k = 1; k < K; ++k)
                z[q][g] = S::add (z[q][g], acc[k][q][g]);
        }
}

// The cell update of one packet from its gates: the input, forget and output
// gates were stored halved, sigmoid(z) = (1 + tanh(z / 2)) / 2. Arranged for
// the shortest path from the gates to the new state: with f = (1 + tf) / 2,
// i = (1 + ti) / 2 and G = g / 2, c' = f c + i g = (c/2 + tf c/2) + (G + ti G),
// two independent multiply-adds; the output gate scales the cell's tanh
// inside it (scaled_tanh).
template <class S>
inline typename S::V lstm_cell (typename S::V zi, typename S::V zf, typename S::V zg, typename S::V zo,
                                typename S::V& cell) noexcept
{
    const auto half = S::set1 (0.5f);
    const auto half_cell = S::mul (half, cell);
    const auto half_candidate = scaled_tanh<S> (zg, half);
    cell = S::add (S::fmadd (tanh_of<S> (zf), half_cell, half_cell), S::fmadd (tanh_of<S> (zi), half_candidate, half_candidate));
    return scaled_tanh<S> (cell, S::fmadd (half, tanh_of<S> (zo), half));
}

template <class S>
inline void lstm_update (typename S::V zi, typename S::V zf, typename S::V zg, typename S::V zo, float* cell,
                         float* next) noexcept
{
    auto c = S::load (cell);
    const auto h = lstm_cell<S> (zi, zf, zg, zo, c);
    S::store (cell, c);
    S::store (next, h);
}

// One frame of one LSTM layer: `input` holds the layer's inputs, `previous`
// the hidden state before this frame; the new one goes to `next`. Each group
// of G packets is updated as soon as its gates are summed, from the
// registers: its activations then overlap the next group's multiply-adds,
// and the next frame's first columns (the first packets' new state) are
// ready first. A last packet on its own sums in G x K chains.
template <class S, int G, int K, bool own_code_for_one_packet>
inline void lstm_layer_step (const LstmLayerView& layer, int inputs, int hidden, int gate_stride, const float* input,
                             const float* previous, float* next) noexcept
{
    using V = typename S::V;
    constexpr int L = S::lanes;
    const int packets = (hidden + L - 1) / L;
    // A layer of one packet may get code of its own, every offset fixed: the
    // compilers' choices for it were measured faster on the 512-bit path
    // and slower on the baseline.
    if (own_code_for_one_packet && packets == 1)
    {
        V z[4][1];
        lstm_gates<S, 1, G * K> (layer, inputs, hidden, gate_stride, input, previous, 0, z);
        lstm_update<S> (z[0][0], z[1][0], z[2][0], z[3][0], layer.cell, next);
        return;
    }
    int first = 0;
    for (; first + G <= packets; first += G)
    {
        V z[4][G];
        lstm_gates<S, G, K> (layer, inputs, hidden, gate_stride, input, previous, first * L, z);
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
        {
            const int row = (first + g) * L;
            lstm_update<S> (z[0][g], z[1][g], z[2][g], z[3][g], layer.cell + row, next + row);
        }
    }
    for (; first < packets; ++first)
    {
        V z[4][1];
        lstm_gates<S, 1, G * K> (layer, inputs, hidden, gate_stride, input, previous, first * L, z);
        lstm_update<S> (z[0][0], z[1][0], z[2][0], z[3][0], layer.cell + first * L, next + first * L);
    }
}

// A non-finite sample would stay in the recurrent state for good: it enters
// as silence. Checked after the cast: a finite double may overflow.
inline float finite_sample (double sample) noexcept
{
    const float value = static_cast<float> (sample);
    return __builtin_fabsf (value) <= 3.40282347e+38f ? value : 0.0f;
}

template <class S, int G, int K, bool own_code_for_one_packet = false>
void lstm_run (const LstmView& m, const double* const* input, double* const* output, int n) noexcept
{
    const int stride = m.gate_stride;
    float* const x = m.input_scratch;
    for (int t = 0; t < n; ++t)
    {
        for (int c = 0; c < m.in_channels; ++c)
            x[c] = finite_sample (input[c][t]);
        // Frames alternate between each layer's two state buffers, so a frame
        // reads the previous hidden state while it writes the new one.
        const bool odd = (t & 1) != 0;
        const float* layer_input = x;
        int inputs = m.in_channels;
        for (int l = 0; l < m.num_layers; ++l)
        {
            const LstmLayerView& layer = m.layers[l];
            float* next = odd ? layer.hidden : layer.hidden_alt;
            lstm_layer_step<S, G, K, own_code_for_one_packet> (layer, inputs, m.hidden, stride, layer_input, odd ? layer.hidden_alt : layer.hidden, next);
            layer_input = next;
            inputs = m.hidden;
        }
        for (int k = 0; k < m.out_channels; ++k)
        {
            const float* w = m.head_weight + static_cast<long> (k) * stride;
            auto acc = S::zero();
            for (int r = 0; r < stride; r += S::lanes)
                acc = S::fmadd (S::load (w + r), S::load (layer_input + r), acc);
            output[k][t] = static_cast<double> (m.head_bias[k] + S::sum (acc));
        }
    }
    // Between blocks the state lives in the first buffer.
    if ((n & 1) != 0)
        for (int l = 0; l < m.num_layers; ++l)
            for (int i = 0; i < stride; ++i)
                m.layers[l].hidden[i] = m.layers[l].hidden_alt[i];
}

} // namespace
} // namespace nam::kernels
