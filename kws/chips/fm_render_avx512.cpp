// The AVX-512 kernel for operators 2-4 between changes: 32 samples at a time in 16-bit lanes, the
// same arithmetic as the scalar kernel. An operator's lookups read the first quarter of its row of
// outputs from eight registers (the rest of the wave is that quarter mirrored and negated), so no
// sample waits on a gather. Only intrinsics and this file's own internal functions are used here,
// so nothing compiled for AVX-512 is shared with code that runs without it.
#include "kws/chips/fm_render.h"

#if defined(__x86_64__)
#include <immintrin.h>

// GCC 12 warns falsely about the undefined fill of the unmasked intrinsics.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Each function is built for the set (as an attribute, which clang takes too).
#define KWS_AVX512 __attribute__((target("avx512f,avx512bw,avx512cd")))

namespace kws::chips::fm {

namespace {

// One operator through the block. Its phases run shifted up 12 bits, so that the top ten bits of
// each 32-bit lane are the table index: lanes j of `lo` and `hi` hold samples j and 16 + j.
struct Quarter {
    __m512i lo, hi, step32;
    __m512i t[8];  // row entries 0-255: 32 in each register
};

// The high halves of the phases of `lo` then of `hi`, as 32 16-bit lanes.
constexpr uint16_t high_words[32] = {1,  3,  5,  7,  9,  11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31,
                                     33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59, 61, 63};

KWS_AVX512 inline __m512i index32(const Quarter& o, __m512i pick) {
    return _mm512_srli_epi16(_mm512_permutex2var_epi16(o.lo, pick, o.hi), 6);
}

// The outputs at 32 indices (only their low ten bits count): bit 9 gives the sign, bit 8 mirrors
// the quarter, bits 6-7 pick a pair of registers and bits 0-5 the entry in them.
KWS_AVX512 inline __m512i lookup(const Quarter& o, __m512i index) {
    const __m512i mirror = _mm512_srai_epi16(_mm512_slli_epi16(index, 7), 15);
    const __m512i q = _mm512_xor_si512(index, mirror);
    const __m512i r0 = _mm512_permutex2var_epi16(o.t[0], q, o.t[1]);
    const __m512i r1 = _mm512_permutex2var_epi16(o.t[2], q, o.t[3]);
    const __m512i r2 = _mm512_permutex2var_epi16(o.t[4], q, o.t[5]);
    const __m512i r3 = _mm512_permutex2var_epi16(o.t[6], q, o.t[7]);
    const __mmask32 b6 = _mm512_test_epi16_mask(q, _mm512_set1_epi16(0x40));
    const __mmask32 b7 = _mm512_test_epi16_mask(q, _mm512_set1_epi16(0x80));
    const __m512i r =
        _mm512_mask_blend_epi16(b7, _mm512_mask_blend_epi16(b6, r0, r1), _mm512_mask_blend_epi16(b6, r2, r3));
    const __mmask32 negative = _mm512_test_epi16_mask(index, _mm512_set1_epi16(0x200));
    return _mm512_mask_sub_epi16(r, negative, _mm512_setzero_si512(), r);
}

KWS_AVX512 inline __m512i op32(const Quarter& o, __m512i pick, __m512i mod) {
    return lookup(o, _mm512_add_epi16(index32(o, pick), mod));
}

KWS_AVX512 inline __m512i half(__m512i x) { return _mm512_srai_epi16(x, 1); }

KWS_AVX512 inline __m512i acc9(__m512i sum, __m512i x) {
    sum = _mm512_add_epi16(sum, _mm512_srai_epi16(x, 5));
    return _mm512_min_epi16(_mm512_max_epi16(sum, _mm512_set1_epi16(-257)), _mm512_set1_epi16(256));
}

KWS_AVX512 inline __m512i ym2612_cycles(__m512i v, bool on) {
    const __mmask32 negative = _mm512_cmpgt_epi16_mask(_mm512_setzero_si512(), v);
    if (!on) return _mm512_mask_blend_epi16(negative, _mm512_set1_epi16(4), _mm512_set1_epi16(-4));
    return _mm512_mask_blend_epi16(negative, _mm512_add_epi16(v, _mm512_set1_epi16(4)),
                                   _mm512_sub_epi16(v, _mm512_set1_epi16(3)));
}

// Adds 32 16-bit values to the block's 32-bit sums; only the lanes under the masks.
KWS_AVX512 inline void add_to(int32_t* dst, __m512i v, __mmask16 m_lo, __mmask16 m_hi) {
    const __m512i lo = _mm512_cvtepi16_epi32(_mm512_castsi512_si256(v));
    const __m512i hi = _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(v, 1));
    _mm512_mask_storeu_epi32(dst, m_lo, _mm512_add_epi32(_mm512_maskz_loadu_epi32(m_lo, dst), lo));
    _mm512_mask_storeu_epi32(dst + 16, m_hi, _mm512_add_epi32(_mm512_maskz_loadu_epi32(m_hi, dst + 16), hi));
}

template <int Alg, Mix M>
KWS_AVX512 size_t fast(FastOps& f, const int32_t* x1, int32_t* left, int32_t* right, size_t s, size_t end) {
    const int16_t* rows = volume_rows();
    const __m512i pick = _mm512_loadu_si512(high_words);
    Quarter o[3];
    for (int k = 0; k < 3; ++k) {
        // Lane j holds sample s + j, its phase (j + 1) steps on.
        const __m512i j1 = _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
        const __m512i step = _mm512_set1_epi32(static_cast<int>(f.step[k] << 12));
        const __m512i base =
            _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(f.phase[k] << 12)), _mm512_mullo_epi32(j1, step));
        o[k].lo = base;
        o[k].hi = _mm512_add_epi32(base, _mm512_slli_epi32(step, 4));
        o[k].step32 = _mm512_slli_epi32(step, 5);
        const int16_t* row = rows + (f.vol[k] >> 2) * 1024;
        for (int r = 0; r < 8; ++r) o[k].t[r] = _mm512_loadu_si512(row + 32 * r);
    }
    const size_t start = s;
    const __m512i zero = _mm512_setzero_si512();
    for (; s < end; s += 32) {
        // The last block may be short: its lanes past the end are computed but not stored.
        const size_t left_over = end - s;
        const __mmask16 m_lo = left_over >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << left_over) - 1);
        const __mmask16 m_hi = left_over >= 32  ? 0xFFFF
                               : left_over > 16 ? static_cast<__mmask16>((1u << (left_over - 16)) - 1)
                                                : 0;
        const __m256i a_lo = _mm512_cvtepi32_epi16(_mm512_maskz_loadu_epi32(m_lo, x1 + s));
        const __m256i a_hi = _mm512_cvtepi32_epi16(_mm512_maskz_loadu_epi32(m_hi, x1 + s + 16));
        const __m512i a = _mm512_inserti64x4(_mm512_castsi256_si512(a_lo), a_hi, 1);
        __m512i x2, x3, x4;
        if constexpr (Alg == 0) {
            x2 = op32(o[0], pick, half(a));
            x3 = op32(o[1], pick, half(x2));
            x4 = op32(o[2], pick, half(x3));
        } else if constexpr (Alg == 1) {
            x2 = op32(o[0], pick, zero);
            x3 = op32(o[1], pick, half(_mm512_add_epi16(a, x2)));
            x4 = op32(o[2], pick, half(x3));
        } else if constexpr (Alg == 2) {
            x2 = op32(o[0], pick, zero);
            x3 = op32(o[1], pick, half(x2));
            x4 = op32(o[2], pick, half(_mm512_add_epi16(a, x3)));
        } else if constexpr (Alg == 3) {
            x2 = op32(o[0], pick, half(a));
            x3 = op32(o[1], pick, zero);
            x4 = op32(o[2], pick, half(_mm512_add_epi16(x2, x3)));
        } else if constexpr (Alg == 4) {
            x2 = op32(o[0], pick, half(a));
            x3 = op32(o[1], pick, zero);
            x4 = op32(o[2], pick, half(x3));
        } else if constexpr (Alg == 5) {
            x2 = op32(o[0], pick, half(a));
            x3 = op32(o[1], pick, half(a));
            x4 = op32(o[2], pick, half(a));
        } else if constexpr (Alg == 6) {
            x2 = op32(o[0], pick, half(a));
            x3 = op32(o[1], pick, zero);
            x4 = op32(o[2], pick, zero);
        } else {
            x2 = op32(o[0], pick, zero);
            x3 = op32(o[1], pick, zero);
            x4 = op32(o[2], pick, zero);
        }
        if constexpr (M == Mix::mono || M == Mix::stereo) {
            // Four carriers of at most 8188 fit 16 bits even unhalved.
            constexpr int sh = M == Mix::mono ? 0 : 1;
            __m512i sum;
            if constexpr (Alg < 4)
                sum = _mm512_srai_epi16(x4, sh);
            else if constexpr (Alg == 4)
                sum = _mm512_add_epi16(_mm512_srai_epi16(x2, sh), _mm512_srai_epi16(x4, sh));
            else if constexpr (Alg < 7)
                sum = _mm512_add_epi16(_mm512_add_epi16(_mm512_srai_epi16(x2, sh), _mm512_srai_epi16(x3, sh)),
                                       _mm512_srai_epi16(x4, sh));
            else
                sum = _mm512_add_epi16(_mm512_add_epi16(_mm512_srai_epi16(a, sh), _mm512_srai_epi16(x2, sh)),
                                       _mm512_add_epi16(_mm512_srai_epi16(x3, sh), _mm512_srai_epi16(x4, sh)));
            if constexpr (M == Mix::mono) {
                add_to(left + s, sum, m_lo, m_hi);
            } else {
                if (f.left) add_to(left + s, sum, m_lo, m_hi);
                if (f.right) add_to(right + s, sum, m_lo, m_hi);
            }
        } else {
            __m512i v;
            if constexpr (Alg < 4)
                v = acc9(zero, x4);
            else if constexpr (Alg == 4)
                v = acc9(acc9(zero, x2), x4);
            else if constexpr (Alg < 7)
                v = acc9(acc9(acc9(zero, x2), x4), x3);
            else
                v = acc9(acc9(acc9(acc9(zero, a), x2), x4), x3);
            if constexpr (M == Mix::ym2612) {
                add_to(left + s, ym2612_cycles(v, f.left), m_lo, m_hi);
                add_to(right + s, ym2612_cycles(v, f.right), m_lo, m_hi);
            } else {
                const __m512i three = _mm512_add_epi16(_mm512_add_epi16(v, v), v);
                if (f.left) add_to(left + s, three, m_lo, m_hi);
                if (f.right) add_to(right + s, three, m_lo, m_hi);
            }
        }
        for (Quarter& q : o) {
            q.lo = _mm512_add_epi32(q.lo, q.step32);
            q.hi = _mm512_add_epi32(q.hi, q.step32);
        }
    }
    s = end;
    const uint32_t done = static_cast<uint32_t>(s - start);
    for (int k = 0; k < 3; ++k) f.phase[k] = (f.phase[k] + done * f.step[k]) & 0xFFFFF;
    return s;
}

using Fast = size_t (*)(FastOps&, const int32_t*, int32_t*, int32_t*, size_t, size_t);

template <Mix M>
constexpr Fast fast_for[8] = {fast<0, M>, fast<1, M>, fast<2, M>, fast<3, M>,
                              fast<4, M>, fast<5, M>, fast<6, M>, fast<7, M>};

}  // namespace

KWS_AVX512 size_t render_fast_avx512(int alg, Mix mix, FastOps& f, const int32_t* x1, int32_t* left, int32_t* right,
                                     size_t s, size_t end) {
    switch (mix) {
    case Mix::mono: return fast_for<Mix::mono>[alg & 7](f, x1, left, right, s, end);
    case Mix::stereo: return fast_for<Mix::stereo>[alg & 7](f, x1, left, right, s, end);
    case Mix::ym2612: return fast_for<Mix::ym2612>[alg & 7](f, x1, left, right, s, end);
    case Mix::ym3438: return fast_for<Mix::ym3438>[alg & 7](f, x1, left, right, s, end);
    }
    return s;
}

namespace {

// The float DAC's exponent is the number of bits of the magnitude past nine, at most six.
KWS_AVX512 inline __m512i float_dac16(__m512i v) {
    v = _mm512_min_epi32(_mm512_max_epi32(v, _mm512_set1_epi32(-32768)), _mm512_set1_epi32(32767));
    const __m512i mag = _mm512_xor_si512(v, _mm512_srai_epi32(v, 31));
    const __m512i e =
        _mm512_max_epi32(_mm512_sub_epi32(_mm512_set1_epi32(23), _mm512_lzcnt_epi32(mag)), _mm512_setzero_si512());
    return _mm512_sllv_epi32(_mm512_srav_epi32(v, e), e);
}

constexpr int32_t interleave_low[16] = {0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23};
constexpr int32_t interleave_high[16] = {8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31};

}  // namespace

KWS_AVX512 size_t output_dac_avx512(const int32_t* left, const int32_t* right, int32_t* out, size_t n, bool rounding) {
    size_t s = 0;
    const __m512i lo = _mm512_set1_epi32(-32768), hi = _mm512_set1_epi32(32767);
    const __m512i first = _mm512_loadu_si512(interleave_low), second = _mm512_loadu_si512(interleave_high);
    for (; s + 16 <= n; s += 16) {
        __m512i l = _mm512_loadu_si512(left + s);
        __m512i r = _mm512_loadu_si512(right + s);
        if (rounding) {
            l = float_dac16(l);
            r = float_dac16(r);
        } else {
            l = _mm512_min_epi32(_mm512_max_epi32(l, lo), hi);
            r = _mm512_min_epi32(_mm512_max_epi32(r, lo), hi);
        }
        _mm512_storeu_si512(out + 2 * s, _mm512_permutex2var_epi32(l, first, r));
        _mm512_storeu_si512(out + 2 * s + 16, _mm512_permutex2var_epi32(l, second, r));
    }
    return s;
}

}  // namespace kws::chips::fm

#endif
