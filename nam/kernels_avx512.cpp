// The kernels built for AVX-512 (this file alone is compiled with its flags;
// nam/CMakeLists.txt). Chosen at load time where the processor has it.

#include "nam/kernel_bodies.h"

namespace nam::kernels
{
#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512DQ__)
namespace
{
// Up to eight rows: two frames per register, frame j in the low half and
// j + 1 in the high half, against the paired weights. NP pairs per tile.
template <int NP>
inline void paired_tile (const ProductView& m, const float* base, long stride, int j, const ProductTarget& t) noexcept
{
    constexpr __mmask16 high = 0xFF00;
    __m512 acc[NP];
    const __m512 bias = _mm512_loadu_ps (m.paired_bias);
#pragma GCC unroll 16
    for (int q = 0; q < NP; ++q)
        acc[q] = bias;

    const float* w = m.paired_weights;
    const float* column = base + j * stride;
    for (int d = 0; d < m.depth; ++d, w += 16)
    {
        const __m512 weights = _mm512_loadu_ps (w);
        const float* x = column + m.offsets[d];
#pragma GCC unroll 16
        for (int q = 0; q < NP; ++q)
        {
            const float* frame = x + 2 * q * stride;
            const __m512 input = _mm512_mask_broadcastss_ps (_mm512_set1_ps (frame[0]), high, _mm_load_ss (frame + stride));
            acc[q] = _mm512_fmadd_ps (weights, input, acc[q]);
        }
    }

    // Row r of the low frame is lane r, of the high frame lane 8 + r.
    const __mmask8 rows = static_cast<__mmask8> ((1u << m.rows) - 1u);
    const auto load_pair = [&] (const float* first, const float* second)
    {
        return _mm512_insertf32x8 (_mm512_zextps256_ps512 (_mm256_maskz_loadu_ps (rows, first)),
                                   _mm256_maskz_loadu_ps (rows, second), 1);
    };
    const auto store_pair = [&] (float* first, float* second, __m512 value)
    {
        _mm256_mask_storeu_ps (first, rows, _mm512_castps512_ps256 (value));
        _mm256_mask_storeu_ps (second, rows, _mm512_extractf32x8_ps (value, 1));
    };
    if (t.addend != nullptr)
#pragma GCC unroll 16
        for (int q = 0; q < NP; ++q)
        {
            const float* addend = t.addend + (j + 2 * q) * t.addend_stride;
            acc[q] = _mm512_add_ps (acc[q], load_pair (addend, addend + t.addend_stride));
        }
    ActivationView activation = t.activation;
    activation.row_slopes = m.paired_slopes;
    activate_all<Float16, NP> (acc, activation, 0, NP);
#pragma GCC unroll 16
    for (int q = 0; q < NP; ++q)
    {
        const long frame = j + 2 * q;
        float* out = t.out + frame * t.out_stride;
        store_pair (out, out + t.out_stride, acc[q]);
        if (t.sum != nullptr)
        {
            float* sum = t.sum + frame * t.sum_stride;
            store_pair (sum, sum + t.sum_stride, _mm512_add_ps (load_pair (sum, sum + t.sum_stride), acc[q]));
        }
    }
}

void product (const ProductView& m, const float* base, long stride, int n, const ProductTarget& t) noexcept
{
    // Thirty-two registers. Up to eight rows two frames share a register; a
    // last odd frame takes eight lanes.
    if (m.paired_weights != nullptr)
    {
        int j = 0;
        for (; j + 16 <= n; j += 16)
            paired_tile<8> (m, base, stride, j, t);
        for (; j + 2 <= n; j += 2)
            paired_tile<1> (m, base, stride, j, t);
        if (j < n)
            product_tile<Float8, 1, 1> (m, 0, base, stride, j, t);
        return;
    }
    if (m.rows <= Float8::lanes)
        product_rows<Float8, 16, 8, 6, 4> (m, base, stride, n, t);
    else
        product_rows<Float16, 16, 8, 6, 4> (m, base, stride, n, t);
}

void channel_product (const ProductView& m, const float* const* inputs, int n, const ProductTarget& t) noexcept
{
    // Thirty-two registers: up to eight rows of two registers of frames.
    channel_passes<Float16, 8> (m, inputs, n, t);
}

void lstm (const LstmView& m, const double* const* input, double* const* output, int n) noexcept
{
    // Sixteen gate accumulators: two packets of hidden units at a time in two
    // chains each, a packet left over (or a layer of one) in four. Eight units
    // take half a 512-bit register: eight lanes, summed in two chains as on
    // the baseline (more chains only add to the serial path there).
    if (m.hidden <= Float8::lanes)
        lstm_run<Float8, 1, 2> (m, input, output, n);
    else
        lstm_run<Float16, 2, 2, true> (m, input, output, n);
}

const Table table { InstructionSet::avx512,  tanh_in_place<Float16>, sigmoid_in_place<Float16>, swish_in_place<Float16>,
                    product, channel_product, lstm };
} // namespace

const Table* avx512_table() noexcept
{
    return &table;
}
#else
const Table* avx512_table() noexcept
{
    return nullptr;
}
#endif
} // namespace nam::kernels
