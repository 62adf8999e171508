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
// over degree 4 in x^2; 2e-8 in exact arithmetic, within 4e-7 of tanh for
// every float once rounded). From 9 on tanh is 1 to within 3e-8. NaN fails
// the comparison and stays NaN; +-inf gives +-1.
template <class S>
inline typename S::V tanh_of (typename S::V x) noexcept
{
    const auto s = S::mul (x, x);
    auto p = S::fmadd (S::set1 (1.3184206e-08f), s, S::set1 (2.0471816e-05f));
    auto q = S::fmadd (S::set1 (7.7026559e-07f), s, S::set1 (3.2713839e-04f));
    p = S::fmadd (p, s, S::set1 (3.4865809e-03f));
    q = S::fmadd (q, s, S::set1 (2.5841975e-02f));
    p = S::fmadd (p, s, S::set1 (1.3373197e-01f));
    q = S::fmadd (q, s, S::set1 (4.6706494e-01f));
    p = S::fmadd (p, s, S::set1 (9.9999991e-01f));
    q = S::fmadd (q, s, S::set1 (1.0f));
    const auto rational = S::div (S::mul (x, p), q);
    return S::select (S::greater_equal (S::abs (x), S::set1 (9.0f)), S::sign_one (x), rational);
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
// gates were stored halved, sigmoid(z) = (1 + tanh(z / 2)) / 2.
template <class S>
inline void lstm_update (typename S::V zi, typename S::V zf, typename S::V zg, typename S::V zo, float* cell,
                         float* next) noexcept
{
    const auto half = S::set1 (0.5f);
    const auto input_gate = S::fmadd (half, tanh_of<S> (zi), half);
    const auto forget_gate = S::fmadd (half, tanh_of<S> (zf), half);
    const auto candidate = tanh_of<S> (zg);
    const auto output_gate = S::fmadd (half, tanh_of<S> (zo), half);
    const auto c = S::fmadd (input_gate, candidate, S::mul (forget_gate, S::load (cell)));
    S::store (cell, c);
    S::store (next, S::mul (output_gate, tanh_of<S> (c)));
}

// One frame of one LSTM layer: `input` holds the layer's inputs, `previous`
// the hidden state before this frame; the new one goes to `next`. When one
// packet, or one group of G packets, covers the layer its gates stay in
// registers (a lone packet sums in G x K chains); otherwise
// every group's gates are computed first (the multiply-adds of all groups
// then overlap) and kept in `gates`, then every packet is updated.
template <class S, int G, int K>
inline void lstm_layer_step (const LstmLayerView& layer, int inputs, int hidden, int gate_stride, const float* input,
                             const float* previous, float* next, float* gates) noexcept
{
    using V = typename S::V;
    constexpr int L = S::lanes;
    const int packets = (hidden + L - 1) / L;
    if (packets == 1)
    {
        V z[4][1];
        lstm_gates<S, 1, G * K> (layer, inputs, hidden, gate_stride, input, previous, 0, z);
        lstm_update<S> (z[0][0], z[1][0], z[2][0], z[3][0], layer.cell, next);
        return;
    }
    if (packets == G)
    {
        V z[4][G];
        lstm_gates<S, G, K> (layer, inputs, hidden, gate_stride, input, previous, 0, z);
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            lstm_update<S> (z[0][g], z[1][g], z[2][g], z[3][g], layer.cell + g * L, next + g * L);
        return;
    }
    const auto store_gates = [&] (int first, auto& z, auto group)
    {
        constexpr int count = decltype (group)::value;
#pragma GCC unroll 16
        for (int q = 0; q < 4; ++q)
#pragma GCC unroll 16
            for (int g = 0; g < count; ++g)
                S::store (gates + q * gate_stride + (first + g) * L, z[q][g]);
    };
    int first = 0;
    for (; first + G <= packets; first += G)
    {
        V z[4][G];
        lstm_gates<S, G, K> (layer, inputs, hidden, gate_stride, input, previous, first * L, z);
        store_gates (first, z, std::integral_constant<int, G> {});
    }
    // A last packet on its own, in G x K chains.
    for (; first < packets; ++first)
    {
        V z[4][1];
        lstm_gates<S, 1, G * K> (layer, inputs, hidden, gate_stride, input, previous, first * L, z);
        store_gates (first, z, std::integral_constant<int, 1> {});
    }
    for (int p = 0; p < packets; ++p)
    {
        const int row = p * L;
        lstm_update<S> (S::load (gates + row), S::load (gates + gate_stride + row), S::load (gates + 2 * gate_stride + row),
                        S::load (gates + 3 * gate_stride + row), layer.cell + row, next + row);
    }
}

template <class S, int G, int K>
void lstm_run (const LstmView& m, const double* const* input, double* const* output, int n) noexcept
{
    const int stride = m.gate_stride;
    float* const x = m.input_scratch;
    for (int t = 0; t < n; ++t)
    {
        for (int c = 0; c < m.in_channels; ++c)
        {
            // A non-finite sample would stay in the recurrent state for good: it
            // enters as silence. Checked after the cast: a finite double may overflow.
            const float value = static_cast<float> (input[c][t]);
            x[c] = __builtin_fabsf (value) <= 3.40282347e+38f ? value : 0.0f;
        }
        // Frames alternate between each layer's two state buffers, so a frame
        // reads the previous hidden state while it writes the new one.
        const bool odd = (t & 1) != 0;
        const float* layer_input = x;
        int inputs = m.in_channels;
        for (int l = 0; l < m.num_layers; ++l)
        {
            const LstmLayerView& layer = m.layers[l];
            float* next = odd ? layer.hidden : layer.hidden_alt;
            lstm_layer_step<S, G, K> (layer, inputs, m.hidden, stride, layer_input, odd ? layer.hidden_alt : layer.hidden, next,
                                      m.gate_scratch);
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
