#pragma once

// Thin wrappers over one vector register width, so each kernel is written
// once and compiled for every instruction set the runtime dispatches to.
//
// Everything here has internal linkage (an unnamed namespace): each kernel
// file compiles its own copy with its own instruction-set flags, and the
// linker can never merge an AVX-512 copy into code that runs on a machine
// without AVX-512. Include this only from the kernel files.

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace nam::kernels
{
namespace
{
#if defined(__AVX2__) && defined(__FMA__)
// Eight floats in a 256-bit register (AVX2 and FMA). Compiled in the AVX-512
// file it also gets that file's 32 registers.
struct Float8
{
    using V = __m256;
    using M = __m256;
    static constexpr int lanes = 8;
#if defined(__AVX512F__)
    static constexpr int registers = 32;
#else
    static constexpr int registers = 16;
#endif

    static V zero() noexcept { return _mm256_setzero_ps(); }
    static V set1 (float value) noexcept { return _mm256_set1_ps (value); }
    static V load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, V v) noexcept { _mm256_storeu_ps (p, v); }
    static V broadcast (const float* p) noexcept { return _mm256_broadcast_ss (p); }

    static __m256i first_mask (int count) noexcept
    {
        return _mm256_cmpgt_epi32 (_mm256_set1_epi32 (count), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
    }
    // The first `count` lanes (0 < count < lanes); the rest read as 0 and are not written.
    static V load_first (const float* p, int count) noexcept { return _mm256_maskload_ps (p, first_mask (count)); }
    static void store_first (float* p, V v, int count) noexcept { _mm256_maskstore_ps (p, first_mask (count), v); }

    static V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
    static V sub (V a, V b) noexcept { return _mm256_sub_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_ps (a, b); }
    static V div (V a, V b) noexcept { return _mm256_div_ps (a, b); }
    // a x b + c, rounded once.
    static V fmadd (V a, V b, V c) noexcept { return _mm256_fmadd_ps (a, b, c); }
    // The second operand wins where either is NaN: pass the value there to keep NaN.
    static V min (V bound, V x) noexcept { return _mm256_min_ps (bound, x); }
    static V max (V bound, V x) noexcept { return _mm256_max_ps (bound, x); }
    static V abs (V x) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x); }
    // +-1 with the sign of x.
    static V sign_one (V x) noexcept
    {
        return _mm256_or_ps (_mm256_and_ps (x, _mm256_set1_ps (-0.0f)), _mm256_set1_ps (1.0f));
    }
    // magnitude (sign bit clear) with the sign of x.
    static V copy_sign (V magnitude, V x) noexcept { return _mm256_or_ps (_mm256_and_ps (x, _mm256_set1_ps (-0.0f)), magnitude); }

    // Ordered comparisons: false where either side is NaN.
    static M greater (V a, V b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
    static M greater_equal (V a, V b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
    static V select (M where, V if_true, V if_false) noexcept { return _mm256_blendv_ps (if_false, if_true, where); }

    // Every lane set to lane `index` of v.
    static V lane (V v, int index) noexcept { return _mm256_permutevar8x32_ps (v, _mm256_set1_epi32 (index)); }

    static float sum (V v) noexcept
    {
        const __m128 half = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
        const __m128 pairs = _mm_add_ps (half, _mm_movehl_ps (half, half));
        return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_movehdup_ps (pairs)));
    }
};
#endif

#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512DQ__)
// Sixteen floats in a 512-bit register.
struct Float16
{
    using V = __m512;
    using M = __mmask16;
    static constexpr int lanes = 16;
    static constexpr int registers = 32;

    static V zero() noexcept { return _mm512_setzero_ps(); }
    static V set1 (float value) noexcept { return _mm512_set1_ps (value); }
    static V load (const float* p) noexcept { return _mm512_loadu_ps (p); }
    static void store (float* p, V v) noexcept { _mm512_storeu_ps (p, v); }
    static V broadcast (const float* p) noexcept { return _mm512_set1_ps (*p); }

    static __mmask16 first_mask (int count) noexcept { return static_cast<__mmask16> ((1u << count) - 1u); }
    static V load_first (const float* p, int count) noexcept { return _mm512_maskz_loadu_ps (first_mask (count), p); }
    static void store_first (float* p, V v, int count) noexcept { _mm512_mask_storeu_ps (p, first_mask (count), v); }

    static V add (V a, V b) noexcept { return _mm512_add_ps (a, b); }
    static V sub (V a, V b) noexcept { return _mm512_sub_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm512_mul_ps (a, b); }
    static V div (V a, V b) noexcept { return _mm512_div_ps (a, b); }
    static V fmadd (V a, V b, V c) noexcept { return _mm512_fmadd_ps (a, b, c); }
    static V min (V bound, V x) noexcept { return _mm512_min_ps (bound, x); }
    static V max (V bound, V x) noexcept { return _mm512_max_ps (bound, x); }
    static V abs (V x) noexcept { return _mm512_abs_ps (x); }
    static V sign_one (V x) noexcept
    {
        return _mm512_or_ps (_mm512_and_ps (x, _mm512_set1_ps (-0.0f)), _mm512_set1_ps (1.0f));
    }
    static V copy_sign (V magnitude, V x) noexcept { return _mm512_or_ps (_mm512_and_ps (x, _mm512_set1_ps (-0.0f)), magnitude); }

    static M greater (V a, V b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_GT_OQ); }
    static M greater_equal (V a, V b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_GE_OQ); }
    static V select (M where, V if_true, V if_false) noexcept { return _mm512_mask_blend_ps (where, if_false, if_true); }

    static V lane (V v, int index) noexcept { return _mm512_permutexvar_ps (_mm512_set1_epi32 (index), v); }

    static float sum (V v) noexcept { return _mm512_reduce_add_ps (v); }
};
#endif

// Plain arrays for builds without AVX2 (other processors): the same kernels,
// left to the compiler's own vectorisation.
struct FloatPortable
{
    struct V
    {
        float v[8];
    };
    using M = V;
    static constexpr int lanes = 8;
    static constexpr int registers = 16;

    template <typename F>
    static V map (F f) noexcept
    {
        V r;
        for (int i = 0; i < lanes; ++i)
            r.v[i] = f (i);
        return r;
    }

    static V zero() noexcept { return set1 (0.0f); }
    static V set1 (float value) noexcept { return map ([&] (int) { return value; }); }
    static V load (const float* p) noexcept { return map ([&] (int i) { return p[i]; }); }
    static void store (float* p, V v) noexcept
    {
        for (int i = 0; i < lanes; ++i)
            p[i] = v.v[i];
    }
    static V broadcast (const float* p) noexcept { return set1 (*p); }
    static V load_first (const float* p, int count) noexcept { return map ([&] (int i) { return i < count ? p[i] : 0.0f; }); }
    static void store_first (float* p, V v, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            p[i] = v.v[i];
    }

    static V add (V a, V b) noexcept { return map ([&] (int i) { return a.v[i] + b.v[i]; }); }
    static V sub (V a, V b) noexcept { return map ([&] (int i) { return a.v[i] - b.v[i]; }); }
    static V mul (V a, V b) noexcept { return map ([&] (int i) { return a.v[i] * b.v[i]; }); }
    static V div (V a, V b) noexcept { return map ([&] (int i) { return a.v[i] / b.v[i]; }); }
    static V fmadd (V a, V b, V c) noexcept { return map ([&] (int i) { return __builtin_fmaf (a.v[i], b.v[i], c.v[i]); }); }
    static V min (V bound, V x) noexcept { return map ([&] (int i) { return bound.v[i] < x.v[i] ? bound.v[i] : x.v[i]; }); }
    static V max (V bound, V x) noexcept { return map ([&] (int i) { return bound.v[i] > x.v[i] ? bound.v[i] : x.v[i]; }); }
    static V abs (V x) noexcept { return map ([&] (int i) { return __builtin_fabsf (x.v[i]); }); }
    static V sign_one (V x) noexcept { return map ([&] (int i) { return __builtin_copysignf (1.0f, x.v[i]); }); }
    static V copy_sign (V magnitude, V x) noexcept
    {
        return map ([&] (int i) { return __builtin_copysignf (magnitude.v[i], x.v[i]); });
    }
    static M greater (V a, V b) noexcept { return map ([&] (int i) { return a.v[i] > b.v[i] ? 1.0f : 0.0f; }); }
    static M greater_equal (V a, V b) noexcept { return map ([&] (int i) { return a.v[i] >= b.v[i] ? 1.0f : 0.0f; }); }
    static V select (M where, V if_true, V if_false) noexcept
    {
        return map ([&] (int i) { return where.v[i] != 0.0f ? if_true.v[i] : if_false.v[i]; });
    }
    static V lane (V v, int index) noexcept { return set1 (v.v[index]); }
    static float sum (V v) noexcept
    {
        float total = 0.0f;
        for (int i = 0; i < lanes; ++i)
            total += v.v[i];
        return total;
    }
};
} // namespace
} // namespace nam::kernels
