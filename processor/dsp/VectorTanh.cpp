#include "processor/dsp/VectorTanh.h"

#include <algorithm>
#include <cmath>

#if defined(SUMIRA_HAVE_LIBMVEC) && defined(__AVX2__) && defined(__x86_64__)
#include <immintrin.h>
#define SUMIRA_VECTOR_TANH_AVX2 1
// The C library's own four-wide expm1 (its vector ABI name).
extern "C" __m256d _ZGVdN4v_expm1 (__m256d);
#endif

#if SUMIRA_VECTOR_TANH_AVX2
namespace
{
// tanh x = expm1 (2x) / (expm1 (2x) + 2): no cancellation near 0, and about
// twice as fast as the library's vector tanh. Beyond |x| = 20 tanh is 1 to
// double precision, and the clamp keeps expm1 far from overflow (x second,
// so a NaN passes through as it does with std::tanh).
inline __m256d tanh4 (__m256d x) noexcept
{
    x = _mm256_min_pd (_mm256_set1_pd (20.0), _mm256_max_pd (_mm256_set1_pd (-20.0), x));
    const __m256d e = _ZGVdN4v_expm1 (_mm256_add_pd (x, x));
    return _mm256_div_pd (e, _mm256_add_pd (e, _mm256_set1_pd (2.0)));
}
} // namespace
#endif

void tanhInPlace (double* values, int count) noexcept
{
#if SUMIRA_VECTOR_TANH_AVX2
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm256_storeu_pd (values + i, tanh4 (_mm256_loadu_pd (values + i)));
    if (i < count)
    {
        // The last one to three values take the same path, so a value's tanh
        // never depends on where a run was cut.
        alignas (32) double tail[4] = {};
        std::copy (values + i, values + count, tail);
        _mm256_store_pd (tail, tanh4 (_mm256_load_pd (tail)));
        std::copy (tail, tail + (count - i), values + i);
    }
#else
    for (int i = 0; i < count; ++i)
        values[i] = std::tanh (values[i]);
#endif
}
