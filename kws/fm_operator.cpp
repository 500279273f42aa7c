// The operator kernels: tables, one operator over a run (scalar, SSE2 and AVX2), mixing.
#include "kws/fm_operator.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kws {

FmTables::FmTables() {
    for (int i = 0; i < 4096; ++i)
        sine32[i] = sine[i] = static_cast<int16_t>(std::lround(8191.0 * std::sin((i + 0.5) * 2 * M_PI / 4096)));
    for (uint32_t a = 0; a < att_max; ++a)
        gain[a] = static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, -0.09375 * a / 20.0)));
    gain[att_max] = 0;
}

const FmTables& fm_tables() {
    static const FmTables t;
    return t;
}

bool has_avx2() {
#if defined(__x86_64__)
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

namespace {

// sin(pi x) for x in [-1, 1): folded into [-1/2, 1/2], then an odd polynomial (error below 1e-5).
constexpr float sin_c1 = 3.14159265f, sin_c3 = -5.16771278f, sin_c5 = 2.55016404f, sin_c7 = -0.59926453f;
constexpr float phase_scale = 1.0f / 2147483648.0f;
constexpr float gain_scale = 8191.0f / 65536.0f;  // Q16 gain to the 14-bit output

#if defined(__x86_64__)

// The same steps as operator_sample, eight samples at a time; gives how many it did.
__attribute__((target("avx2"))) size_t run_operator_avx2(int32_t g, int32_t dgain, uint32_t ph, uint32_t inc,
                                                         const int32_t* mod, int32_t* out, size_t n) {
    const __m256 scale = _mm256_set1_ps(phase_scale), gscale = _mm256_set1_ps(gain_scale);
    const __m256 half = _mm256_set1_ps(0.5f), sign = _mm256_set1_ps(-0.0f);
    const __m256 c1 = _mm256_set1_ps(sin_c1), c3 = _mm256_set1_ps(sin_c3), c5 = _mm256_set1_ps(sin_c5),
                 c7 = _mm256_set1_ps(sin_c7);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i vph = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(ph)),
                                   _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(inc))));
    __m256i vg = _mm256_add_epi32(_mm256_set1_epi32(g), _mm256_mullo_epi32(lane, _mm256_set1_epi32(dgain)));
    const __m256i inc8 = _mm256_set1_epi32(static_cast<int>(8 * inc)), dg8 = _mm256_set1_epi32(8 * dgain);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i p = vph;
        if (mod)
            p = _mm256_add_epi32(p, _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mod + i)), 21));
        const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(p), scale);
        const __m256 a = _mm256_andnot_ps(sign, x);
        const __m256 t = _mm256_andnot_ps(sign, _mm256_sub_ps(half, a));
        const __m256 y = _mm256_or_ps(_mm256_sub_ps(half, t), _mm256_and_ps(sign, x));
        const __m256 y2 = _mm256_mul_ps(y, y);
        __m256 poly = _mm256_add_ps(c5, _mm256_mul_ps(y2, c7));
        poly = _mm256_add_ps(c3, _mm256_mul_ps(y2, poly));
        poly = _mm256_add_ps(c1, _mm256_mul_ps(y2, poly));
        const __m256 sv = _mm256_mul_ps(y, poly);
        const __m256 gv = _mm256_mul_ps(_mm256_cvtepi32_ps(vg), gscale);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvttps_epi32(_mm256_mul_ps(sv, gv)));
        vph = _mm256_add_epi32(vph, inc8);
        vg = _mm256_add_epi32(vg, dg8);
    }
    return i;
}
#endif

}  // namespace

int32_t operator_sample(uint32_t phase, int32_t g) {
    const float x = static_cast<float>(static_cast<int32_t>(phase)) * phase_scale;
    const float y = std::copysign(0.5f - std::fabs(0.5f - std::fabs(x)), x);
    const float y2 = y * y;
    const float s = y * (sin_c1 + y2 * (sin_c3 + y2 * (sin_c5 + y2 * sin_c7)));
    return static_cast<int32_t>(s * (static_cast<float>(g) * gain_scale));
}

// The vector paths compute exactly what operator_sample does, eight or four samples at a time.
void run_operator(int32_t& gain, int32_t dgain, uint32_t& phase, uint32_t inc, const int32_t* mod, int32_t* out,
                  size_t n) {
    uint32_t ph = phase;
    int32_t g = gain;
    if (g == 0 && dgain == 0) {
        std::memset(out, 0, n * sizeof(int32_t));
        phase = ph + static_cast<uint32_t>(n) * inc;
        return;
    }
    size_t i = 0;
#if defined(__x86_64__)
    if (n >= 8 && has_avx2()) {
        i = run_operator_avx2(g, dgain, ph, inc, mod, out, n);
        ph += static_cast<uint32_t>(i) * inc;
        g += static_cast<int32_t>(i) * dgain;
    }
#endif
#if defined(__SSE2__)
    if (n - i >= 4) {
        const __m128 scale = _mm_set1_ps(phase_scale), gscale = _mm_set1_ps(gain_scale);
        const __m128 half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.0f);
        const __m128 c1 = _mm_set1_ps(sin_c1), c3 = _mm_set1_ps(sin_c3), c5 = _mm_set1_ps(sin_c5),
                     c7 = _mm_set1_ps(sin_c7);
        __m128i vph = _mm_setr_epi32(static_cast<int>(ph), static_cast<int>(ph + inc), static_cast<int>(ph + 2 * inc),
                                     static_cast<int>(ph + 3 * inc));
        __m128i vg = _mm_setr_epi32(g, g + dgain, g + 2 * dgain, g + 3 * dgain);
        const __m128i inc4 = _mm_set1_epi32(static_cast<int>(4 * inc)), dg4 = _mm_set1_epi32(4 * dgain);
        const size_t first = i;
        for (; i + 4 <= n; i += 4) {
            __m128i p = vph;
            if (mod) p = _mm_add_epi32(p, _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mod + i)), 21));
            const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(p), scale);
            const __m128 a = _mm_andnot_ps(sign, x);
            const __m128 t = _mm_andnot_ps(sign, _mm_sub_ps(half, a));
            const __m128 y = _mm_or_ps(_mm_sub_ps(half, t), _mm_and_ps(sign, x));
            const __m128 y2 = _mm_mul_ps(y, y);
            __m128 poly = _mm_add_ps(c5, _mm_mul_ps(y2, c7));
            poly = _mm_add_ps(c3, _mm_mul_ps(y2, poly));
            poly = _mm_add_ps(c1, _mm_mul_ps(y2, poly));
            const __m128 sv = _mm_mul_ps(y, poly);
            const __m128 gv = _mm_mul_ps(_mm_cvtepi32_ps(vg), gscale);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_cvttps_epi32(_mm_mul_ps(sv, gv)));
            vph = _mm_add_epi32(vph, inc4);
            vg = _mm_add_epi32(vg, dg4);
        }
        ph += static_cast<uint32_t>(i - first) * inc;
        g += static_cast<int32_t>(i - first) * dgain;
    }
#endif
    for (; i < n; ++i) {
        out[i] = operator_sample(ph + (mod ? static_cast<uint32_t>(mod[i]) << 21 : 0u), g);
        ph += inc;
        g += dgain;
    }
    phase = ph;
    gain = g;
}

void add_into(int32_t* dst, const int32_t* src, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi32(a, b));
    }
#endif
    for (; i < n; ++i) dst[i] += src[i];
}

}  // namespace kws
