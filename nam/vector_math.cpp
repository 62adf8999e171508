#include "nam/vector_math.h"

#include <cmath>

#if defined(SUMIRA_HAVE_LIBMVEC) && defined(__AVX2__) && defined(__x86_64__)
#include <immintrin.h>
#define SUMIRA_VECTOR_MATH_AVX2 1
// The C library's own eight-wide variants (its vector ABI names).
extern "C" __m256 _ZGVdN8v_tanhf (__m256);
extern "C" __m256 _ZGVdN8v_expf (__m256);
#endif

namespace nam::vector_math
{
namespace
{
inline float sigmoid (float x) noexcept
{
    return 1.0f / (std::exp (-x) + 1.0f);
}
} // namespace

void tanh_in_place (float* data, long count) noexcept
{
    long i = 0;
#if SUMIRA_VECTOR_MATH_AVX2
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps (data + i, _ZGVdN8v_tanhf (_mm256_loadu_ps (data + i)));
#endif
    for (; i < count; ++i)
        data[i] = std::tanh (data[i]);
}

#if SUMIRA_VECTOR_MATH_AVX2
namespace
{
// 1 / (expf(-x) + 1) on eight values, with the C library's vector expf.
inline __m256 sigmoid8 (__m256 x) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 e = _ZGVdN8v_expf (_mm256_xor_ps (x, _mm256_set1_ps (-0.0f)));
    return _mm256_div_ps (one, _mm256_add_ps (e, one));
}
} // namespace
#endif

void sigmoid_in_place (float* data, long count) noexcept
{
    long i = 0;
#if SUMIRA_VECTOR_MATH_AVX2
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps (data + i, sigmoid8 (_mm256_loadu_ps (data + i)));
#endif
    for (; i < count; ++i)
        data[i] = sigmoid (data[i]);
}

void swish_in_place (float* data, long count) noexcept
{
    long i = 0;
#if SUMIRA_VECTOR_MATH_AVX2
    for (; i + 8 <= count; i += 8)
    {
        const __m256 x = _mm256_loadu_ps (data + i);
        _mm256_storeu_ps (data + i, _mm256_mul_ps (sigmoid8 (x), x));
    }
#endif
    for (; i < count; ++i)
        data[i] = sigmoid (data[i]) * data[i];
}
} // namespace nam::vector_math
