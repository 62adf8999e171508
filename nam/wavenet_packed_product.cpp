#include "nam/wavenet_packed_product.h"

#include <algorithm>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define SUMIRA_PACKED_PRODUCT_AVX2 1
#endif

namespace nam::wavenet
{
namespace
{
constexpr int lanes = 8;
} // namespace

void PackedProduct::set_shape (int rows_, int depth_)
{
    rows = rows_;
    depth = depth_;
    padded_rows = static_cast<std::size_t> ((rows + lanes - 1) / lanes * lanes);
    weights.assign (static_cast<std::size_t> (depth) * padded_rows, 0.0f);
    bias.assign (padded_rows, 0.0f);
    offsets.assign (static_cast<std::size_t> (depth), 0);
}

#if SUMIRA_PACKED_PRODUCT_AVX2
namespace
{
// Rows [8 x first_packet, 8 x (first_packet + P)) of NF frames starting at
// frame j: P x NF accumulators stay in registers for the whole depth; each
// input value is broadcast once and meets P weight vectors.
template <int P, int NF>
inline void run_tile (const float* weights, std::size_t padded_rows, const float* bias, const long* offsets, int depth,
                      int first_packet, int rows, const float* base, long stride, int j, float* out, long out_stride,
                      const float* addend, long addend_stride)
{
    // Every loop over packets and frames is unrolled, so the accumulators are
    // never indexed at run time and stay in registers.
    __m256 acc[P * NF];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p)
    {
        const __m256 b = _mm256_loadu_ps (bias + (first_packet + p) * lanes);
#pragma GCC unroll 8
        for (int f = 0; f < NF; ++f)
            acc[p * NF + f] = b;
    }

    // One loop over the whole depth, so the accumulators stay in registers.
    const float* w = weights + first_packet * lanes;
    const float* column = base + j * stride;
    for (int d = 0; d < depth; ++d, w += padded_rows)
    {
        const float* x = column + offsets[d];
        __m256 wv[P];
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p)
            wv[p] = _mm256_loadu_ps (w + p * lanes);
#pragma GCC unroll 8
        for (int f = 0; f < NF; ++f)
        {
            const __m256 xv = _mm256_broadcast_ss (x + f * stride);
#pragma GCC unroll 8
            for (int p = 0; p < P; ++p)
                acc[p * NF + f] = _mm256_fmadd_ps (wv[p], xv, acc[p * NF + f]);
        }
    }

#pragma GCC unroll 8
    for (int p = 0; p < P; ++p)
    {
        const int row = (first_packet + p) * lanes;
        const int valid = std::min (lanes, rows - row);
        if (valid == lanes)
        {
#pragma GCC unroll 8
            for (int f = 0; f < NF; ++f)
            {
                __m256 value = acc[p * NF + f];
                if (addend != nullptr)
                    value = _mm256_add_ps (value, _mm256_loadu_ps (addend + (j + f) * addend_stride + row));
                _mm256_storeu_ps (out + (j + f) * out_stride + row, value);
            }
        }
        else
        {
            // The last rows of a height that is not a multiple of eight.
            const __m256i mask = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (valid), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
#pragma GCC unroll 8
            for (int f = 0; f < NF; ++f)
            {
                __m256 value = acc[p * NF + f];
                if (addend != nullptr)
                    value = _mm256_add_ps (value, _mm256_maskload_ps (addend + (j + f) * addend_stride + row, mask));
                _mm256_maskstore_ps (out + (j + f) * out_stride + row, mask, value);
            }
        }
    }
}

// Frames in tiles of NF, the remainder one at a time.
template <int P, int NF>
inline void run_packets (const float* weights, std::size_t padded_rows, const float* bias, const long* offsets, int depth,
                         int first_packet, int rows, const float* base, long stride, int n, float* out, long out_stride,
                         const float* addend, long addend_stride)
{
    int j = 0;
    for (; j + NF <= n; j += NF)
        run_tile<P, NF> (weights, padded_rows, bias, offsets, depth, first_packet, rows, base, stride, j, out, out_stride,
                         addend, addend_stride);
    for (; j < n; ++j)
        run_tile<P, 1> (weights, padded_rows, bias, offsets, depth, first_packet, rows, base, stride, j, out, out_stride,
                        addend, addend_stride);
}
} // namespace

void PackedProduct::run (const float* base, long stride, int n, float* out, long out_stride, const float* addend,
                         long addend_stride) const
{
    const int packets = static_cast<int> (padded_rows) / lanes;
    // At most four packets (32 rows) per pass keeps the accumulators in registers.
    for (int first = 0; first < packets; first += 4)
    {
        const float* w = weights.data();
        const float* b = bias.data();
        const long* o = offsets.data();
        switch (std::min (4, packets - first))
        {
            case 1: run_packets<1, 8> (w, padded_rows, b, o, depth, first, rows, base, stride, n, out, out_stride, addend, addend_stride); break;
            case 2: run_packets<2, 4> (w, padded_rows, b, o, depth, first, rows, base, stride, n, out, out_stride, addend, addend_stride); break;
            case 3: run_packets<3, 3> (w, padded_rows, b, o, depth, first, rows, base, stride, n, out, out_stride, addend, addend_stride); break;
            default: run_packets<4, 2> (w, padded_rows, b, o, depth, first, rows, base, stride, n, out, out_stride, addend, addend_stride); break;
        }
    }
}
#else
void PackedProduct::run (const float* base, long stride, int n, float* out, long out_stride, const float* addend,
                         long addend_stride) const
{
    for (int j = 0; j < n; ++j)
        for (int r = 0; r < rows; ++r)
        {
            float acc = bias[static_cast<std::size_t> (r)];
            for (int d = 0; d < depth; ++d)
                acc += weights[static_cast<std::size_t> (d) * padded_rows + static_cast<std::size_t> (r)]
                       * base[j * stride + offsets[static_cast<std::size_t> (d)]];
            if (addend != nullptr)
                acc += addend[j * addend_stride + r];
            out[j * out_stride + r] = acc;
        }
}
#endif
} // namespace nam::wavenet
