// The resampler's kernels, written once over the lane types and built for each instruction set.
#include "kws/chips/resampler_kernels.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kws/chips/resampler_lanes.h"

// Every kind of lane must round alike: no fused multiply-adds, even where the target has them.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
// Vectors passed between always-inlined helpers: the ABI warning does not apply. It stays
// off to the end of the file, where the compiler reports it.
#pragma GCC diagnostic ignored "-Wpsabi"

#define KWS_INLINE inline __attribute__((always_inline))

namespace kws::chips::resampling {

namespace {

using lanes::load;
using lanes::shuffle;
using lanes::splat;
using lanes::store;
using lanes::store_rounded;

// Without branches: where the carries fall follows the ratio, which a predictor cannot.
KWS_INLINE void advance(Cursor& c, const Step& s, const Polyphase& f) {
    c.rem += s.rem;
    const uint32_t carry = c.rem >= f.den;
    c.rem -= f.den & (0u - carry);
    c.phase += s.phase + carry;
    const uint32_t wrap = c.phase >= f.phases;
    c.phase -= f.phases & (0u - wrap);
    c.pos += s.whole + wrap;
}

// The halving folds: lanes k and k + width of each block of 2 * width lanes are added, the
// blocks of a then b side by side.
template <class V>
KWS_INLINE V fold8(const V& a, const V& b) {
    return shuffle<0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23>(a, b) +
           shuffle<8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31>(a, b);
}
template <class V>
KWS_INLINE V fold4(const V& a, const V& b) {
    return shuffle<0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27>(a, b) +
           shuffle<4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31>(a, b);
}
template <class V>
KWS_INLINE V fold2(const V& a, const V& b) {
    return shuffle<0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25, 28, 29>(a, b) +
           shuffle<2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30, 31>(a, b);
}
template <class V>
KWS_INLINE V fold1(const V& a, const V& b) {
    return shuffle<0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30>(a, b) +
           shuffle<1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31>(a, b);
}

// Where eight output frames read: the table row's offset, the first frame, the weight of
// the next row.
struct Slots {
    uint64_t row[8];
    uint64_t frame[8];
    float weight[8];
};

// Eight cursors a frame apart, each stepping eight frames at a time: no output frame waits
// for the previous one's step. Integer arithmetic only, so alike in every instruction set.
class Walkers {
public:
    Walkers(const Polyphase& f, Cursor c) : f_(f) {
        for (size_t j = 0; j < 8; ++j) {
            pos_[j] = c.pos;
            phase_[j] = c.phase;
            rem_[j] = c.rem;
            advance(c, f.step, f);
        }
    }
    KWS_INLINE void slots(Slots& s) const {
        const Wide row = __builtin_convertvector(phase_, Wide) * f_.row;
        const Wide frame = pos_ - f_.back;
        const Floats weight = __builtin_convertvector(rem_, Floats) * f_.inv_den;
        std::memcpy(s.row, &row, sizeof row);
        std::memcpy(s.frame, &frame, sizeof frame);
        std::memcpy(s.weight, &weight, sizeof weight);
    }
    KWS_INLINE void step8() {
        const Step& s = f_.step8;
        rem_ += s.rem;
        const Narrow carry = reinterpret_cast<Narrow>(rem_ >= f_.den);  // all ones where true
        rem_ -= f_.den & carry;
        phase_ = phase_ + s.phase - carry;
        const Narrow wrap = reinterpret_cast<Narrow>(phase_ >= f_.phases);
        phase_ -= f_.phases & wrap;
        pos_ = pos_ + s.whole - __builtin_convertvector(reinterpret_cast<Signed>(wrap), Wide);
    }
    Cursor cursor(size_t j) const { return {static_cast<size_t>(pos_[j]), phase_[j], rem_[j]}; }

private:
    typedef uint32_t Narrow __attribute__((vector_size(32)));
    typedef int32_t Signed __attribute__((vector_size(32)));
    typedef uint64_t Wide __attribute__((vector_size(64)));
    typedef float Floats __attribute__((vector_size(32)));
    const Polyphase& f_;
    Wide pos_;
    Narrow phase_, rem_;
};

// The group's sums are folded together into one vector of eight interleaved frames.
template <class V, class Sums>
inline void groups(const Polyphase& f, Cursor& c, int32_t* out, size_t frames, Sums sums) {
    Walkers walk(f, c);
    Slots slots;
    for (size_t done = 0; done < frames; done += 8) {
        const size_t count = std::min<size_t>(8, frames - done);
        walk.slots(slots);
        // A last, partial group computes its first frame again in the unused places.
        for (size_t j = count; j < 8; ++j) {
            slots.row[j] = slots.row[0];
            slots.frame[j] = slots.frame[0];
            slots.weight[j] = slots.weight[0];
        }
        const V y = sums(slots);
        if (count == 8) {
            store_rounded(out + 2 * done, y);
            walk.step8();
        } else {
            int32_t last[16];
            store_rounded(last, y);
            std::memcpy(out + 2 * done, last, 2 * count * sizeof(int32_t));
            c = walk.cursor(count);
            return;
        }
    }
    c = walk.cursor(0);
}

template <class V>
inline void polyphase(const Polyphase& f, const float* left, const float* right, Cursor& c, int32_t* out,
                      size_t frames) {
    const size_t vectors = f.taps / lanes::width;
    groups<V>(f, c, out, frames, [&](const Slots& at) {
        V pair[8];
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; ++j) {
            const float* a = f.table + at.row[j];
            const float* d = a + f.taps;
            const float* xl = left + at.frame[j];
            const float* xr = right + at.frame[j];
            const V w = splat(at.weight[j], V{});
            V coef = load(a, V{}) + w * load(d, V{});
            V l = load(xl, V{}) * coef, r = load(xr, V{}) * coef;
            for (size_t k = 1; k < vectors; ++k) {
                const size_t o = k * lanes::width;
                coef = load(a + o, V{}) + w * load(d + o, V{});
                l = l + load(xl + o, V{}) * coef;
                r = r + load(xr + o, V{}) * coef;
            }
            pair[j] = fold8(l, r);
        }
        const V q0 = fold4(pair[0], pair[1]), q1 = fold4(pair[2], pair[3]);
        const V q2 = fold4(pair[4], pair[5]), q3 = fold4(pair[6], pair[7]);
        return fold1(fold2(q0, q1), fold2(q2, q3));
    });
}

// `Vectors` > 0 fixes the vectors per output at compile time (16 to 32 taps, the usual
// second stages), 0 takes them from the filter.
template <class V, size_t Vectors>
inline void polyphase_interleaved(const Polyphase& f, const float* lr, Cursor& c, int32_t* out, size_t frames) {
    const size_t vectors = Vectors ? Vectors : f.taps / 8;
    groups<V>(f, c, out, frames, [&](const Slots& at) {
        V sum[8];
#pragma GCC unroll 8
        for (size_t j = 0; j < 8; ++j) {
            const float* a = f.table + at.row[j];
            const float* x = lr + 2 * at.frame[j];
            const V w = splat(at.weight[j], V{});
            // Eight coefficients and their slopes in a vector: each coefficient plus its
            // slope's share, then every one twice, for the left and the right frame.
            auto coefficients = [&](size_t k) {
                const V v = load(a + lanes::width * k, V{});
                const V t = w * v;
                const V c8 = v + shuffle<8, 9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 11, 12, 13, 14, 15>(t, t);
                return shuffle<0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7>(c8, c8);
            };
            V s = load(x, V{}) * coefficients(0);
#pragma GCC unroll 4
            for (size_t k = 1; k < vectors; ++k) s = s + load(x + lanes::width * k, V{}) * coefficients(k);
            sum[j] = s;
        }
        const V h0 = fold8(sum[0], sum[1]), h1 = fold8(sum[2], sum[3]);
        const V h2 = fold8(sum[4], sum[5]), h3 = fold8(sum[6], sum[7]);
        return fold2(fold4(h0, h1), fold4(h2, h3));
    });
}

template <class V>
inline void polyphase_interleaved(const Polyphase& f, const float* lr, Cursor& c, int32_t* out, size_t frames) {
    switch (f.taps) {
    case 16: return polyphase_interleaved<V, 2>(f, lr, c, out, frames);
    case 24: return polyphase_interleaved<V, 3>(f, lr, c, out, frames);
    case 32: return polyphase_interleaved<V, 4>(f, lr, c, out, frames);
    default: return polyphase_interleaved<V, 0>(f, lr, c, out, frames);
    }
}

// --- The FFT: natural order in and out, n = 16 m, on split real and imaginary parts ---

// A Stockham transform over elements that are whole vectors, at x + 16 i: radix-4 passes,
// after one radix-2 pass when the length is not a power of four. `roots` holds w_len^j for
// j < len, each sixteen times (loaded whole: built from a scalar, GCC may assemble the
// vector in memory lane by lane). Gives whether the result ended in (yr, yi).
template <class V>
inline bool stockham(float* xr, float* xi, float* yr, float* yi, size_t len, const float* root_re,
                     const float* root_im) {
    constexpr size_t w = lanes::width;
    float *ar = xr, *ai = xi, *br = yr, *bi = yi;
    size_t s = 1, n = len;
    auto twiddled = [&](size_t at, const V& r, const V& i, size_t power) {
        const V wr = load(root_re + w * power, V{}), wi = load(root_im + w * power, V{});
        store(br + at, r * wr - i * wi);
        store(bi + at, r * wi + i * wr);
    };
    if (__builtin_ctzll(len) % 2) {
        const size_t m = n / 2;
        for (size_t p = 0; p < m; ++p) {
            const size_t a = w * p, b = w * (p + m);
            const V a_r = load(ar + a, V{}), a_i = load(ai + a, V{});
            const V b_r = load(ar + b, V{}), b_i = load(ai + b, V{});
            store(br + w * 2 * p, a_r + b_r);
            store(bi + w * 2 * p, a_i + b_i);
            twiddled(w * (2 * p + 1), a_r - b_r, a_i - b_i, p);
        }
        std::swap(ar, br);
        std::swap(ai, bi);
        s = 2;
        n = m;
    }
    for (; n > 1; n /= 4, s *= 4) {
        const size_t m = n / 4;
        for (size_t p = 0; p < m; ++p) {
            for (size_t q = 0; q < s; ++q) {
                const size_t a = w * (q + s * p), b = a + w * s * m, c = b + w * s * m, d = c + w * s * m;
                const V a_r = load(ar + a, V{}), a_i = load(ai + a, V{});
                const V b_r = load(ar + b, V{}), b_i = load(ai + b, V{});
                const V c_r = load(ar + c, V{}), c_i = load(ai + c, V{});
                const V d_r = load(ar + d, V{}), d_i = load(ai + d, V{});
                const V t0r = a_r + c_r, t0i = a_i + c_i, t1r = a_r - c_r, t1i = a_i - c_i;
                const V t2r = b_r + d_r, t2i = b_i + d_i;
                const V t3r = b_i - d_i, t3i = d_r - b_r;  // (b - d) times -i
                const size_t out = w * (q + s * 4 * p), step = w * s;
                store(br + out, t0r + t2r);
                store(bi + out, t0i + t2i);
                twiddled(out + step, t1r + t3r, t1i + t3i, p * s);
                twiddled(out + 2 * step, t0r - t2r, t0i - t2i, 2 * p * s);
                twiddled(out + 3 * step, t1r - t3r, t1i - t3i, 3 * p * s);
            }
        }
        std::swap(ar, br);
        std::swap(ai, bi);
    }
    return ar == yr;
}

// Sixteen vectors as a 16 x 16 matrix, transposed in place.
template <class V>
inline void transpose(V* r) {
    V t[16];
    for (size_t i = 0; i < 16; i += 2) {
        t[i] = shuffle<0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12, 28, 14, 30>(r[i], r[i + 1]);
        t[i + 1] = shuffle<1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11, 27, 13, 29, 15, 31>(r[i], r[i + 1]);
    }
    for (size_t i = 0; i < 16; i += 4) {
        for (size_t j = 0; j < 2; ++j) {
            r[i + j] = shuffle<0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29>(t[i + j], t[i + j + 2]);
            r[i + j + 2] = shuffle<2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31>(t[i + j], t[i + j + 2]);
        }
    }
    for (size_t i = 0; i < 16; i += 8) {
        for (size_t j = 0; j < 4; ++j) {
            t[i + j] = shuffle<0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27>(r[i + j], r[i + j + 4]);
            t[i + j + 4] = shuffle<4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31>(r[i + j], r[i + j + 4]);
        }
    }
    for (size_t j = 0; j < 8; ++j) {
        r[j] = shuffle<0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23>(t[j], t[j + 8]);
        r[j + 8] = shuffle<8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31>(t[j], t[j + 8]);
    }
}

// x[n] = x[m n1 + n2], X[k] = X[k1 + 16 k2]: 16-point transforms over n1 for each n2 (16 n2
// at a time, one per lane), twiddles w_n^(k1 n2), a transpose so that the lanes become k1,
// then m-point transforms over n2 for all sixteen k1 at once. The result is the vector
// array (rr, ri) that it returns through the last two arguments.
template <class V>
inline void fft(const FftPlan& p, const float* xr, const float* xi, float* work, float*& rr, float*& ri) {
    constexpr size_t w = lanes::width;
    const size_t m = p.m;
    float *er = work, *ei = work + p.n, *fr = work + 2 * p.n, *fi = work + 3 * p.n;
    for (size_t b = 0; b < m; b += w) {
        float ar[w * w], ai[w * w], br[w * w], bi[w * w];
        for (size_t n1 = 0; n1 < w; ++n1) {
            store(ar + w * n1, load(xr + m * n1 + b, V{}));
            store(ai + w * n1, load(xi + m * n1 + b, V{}));
        }
        const bool in_b = stockham<V>(ar, ai, br, bi, w, p.roots16, p.roots16 + w * w);
        const float* cr = in_b ? br : ar;
        const float* ci = in_b ? bi : ai;
        V tr[w], ti[w];
        tr[0] = load(cr, V{});
        ti[0] = load(ci, V{});
        for (size_t k1 = 1; k1 < w; ++k1) {
            const V wr = load(p.twiddle + k1 * m + b, V{}), wi = load(p.twiddle + p.n + k1 * m + b, V{});
            const V r = load(cr + w * k1, V{}), i = load(ci + w * k1, V{});
            tr[k1] = r * wr - i * wi;
            ti[k1] = r * wi + i * wr;
        }
        transpose(tr);
        transpose(ti);
        for (size_t j = 0; j < w; ++j) {
            store(er + w * (b + j), tr[j]);
            store(ei + w * (b + j), ti[j]);
        }
    }
    const bool in_f = stockham<V>(er, ei, fr, fi, m, p.roots, p.roots + w * m);
    rr = in_f ? fr : er;
    ri = in_f ? fi : ei;
}

// The inverse transform is the forward one with real and imaginary parts swapped on the way
// in and out; the real response needs no conjugation. One channel at a time: packed as the
// two halves of one complex signal, left and right would round into each other.
template <class V>
inline void convolve_one(const Convolution& cv, const float* x, float* y, size_t stride) {
    constexpr size_t w = lanes::width;
    const FftPlan& p = cv.plan;
    const float* zero = cv.work + 6 * p.n;
    float* bins_r = cv.work + 4 * p.n;
    float* bins_i = cv.work + 5 * p.n;
    float *rr, *ri;
    fft<V>(p, x, zero, cv.work, rr, ri);
    for (size_t k = 0; k < p.n; k += w) {
        const V h = load(cv.response + k, V{});
        store(bins_r + k, load(ri + k, V{}) * h);
        store(bins_i + k, load(rr + k, V{}) * h);
    }
    fft<V>(p, bins_r, bins_i, cv.work, rr, ri);
    const float* out = ri + cv.center;  // the signal came in as the real part: it leaves as the imaginary
    const size_t frames = p.n - 2 * cv.center;
    for (size_t j = 0; j < frames; ++j) y[stride * j] = out[j];
}

template <class V>
inline void convolve(const Convolution& cv, const float* left, const float* right, float* lr) {
    convolve_one<V>(cv, left, lr, 2);
    // A mono or centred block: the right side's input is the left's, and so is what it gives.
    if (std::memcmp(left, right, cv.plan.n * sizeof(float)) == 0) {
        const size_t frames = cv.plan.n - 2 * cv.center;
        for (size_t j = 0; j < frames; ++j) lr[2 * j + 1] = lr[2 * j];
        return;
    }
    convolve_one<V>(cv, right, lr + 1, 2);
}

__attribute__((flatten)) void polyphase_plain(const Polyphase& f, const float* left, const float* right, Cursor& c,
                                              int32_t* out, size_t frames) {
    polyphase<lanes::Plain>(f, left, right, c, out, frames);
}
__attribute__((flatten)) void interleaved_plain(const Polyphase& f, const float* lr, Cursor& c, int32_t* out,
                                                size_t frames) {
    polyphase_interleaved<lanes::Plain>(f, lr, c, out, frames);
}
__attribute__((flatten)) void convolve_plain(const Convolution& cv, const float* left, const float* right, float* lr) {
    convolve<lanes::Plain>(cv, left, right, lr);
}

#if defined(__x86_64__)

// Each kernel is its template with everything it calls inlined, built for the set.
__attribute__((target("avx2"), flatten)) void polyphase_avx2(const Polyphase& f, const float* left, const float* right,
                                                             Cursor& c, int32_t* out, size_t frames) {
    polyphase<lanes::Pair>(f, left, right, c, out, frames);
}
__attribute__((target("avx2"), flatten)) void interleaved_avx2(const Polyphase& f, const float* lr, Cursor& c,
                                                               int32_t* out, size_t frames) {
    polyphase_interleaved<lanes::Pair>(f, lr, c, out, frames);
}
__attribute__((target("avx2"), flatten)) void convolve_avx2(const Convolution& cv, const float* left,
                                                            const float* right, float* lr) {
    convolve<lanes::Pair>(cv, left, right, lr);
}

__attribute__((target("avx512f"), flatten)) void polyphase_avx512(const Polyphase& f, const float* left,
                                                                  const float* right, Cursor& c, int32_t* out,
                                                                  size_t frames) {
    polyphase<lanes::Wide>(f, left, right, c, out, frames);
}
__attribute__((target("avx512f"), flatten)) void interleaved_avx512(const Polyphase& f, const float* lr, Cursor& c,
                                                                    int32_t* out, size_t frames) {
    polyphase_interleaved<lanes::Wide>(f, lr, c, out, frames);
}
__attribute__((target("avx512f"), flatten)) void convolve_avx512(const Convolution& cv, const float* left,
                                                                 const float* right, float* lr) {
    convolve<lanes::Wide>(cv, left, right, lr);
}

#endif

}  // namespace

const Kernels& kernels(const char* simd) {
    static const Kernels plain{polyphase_plain, interleaved_plain, convolve_plain, false};
    const std::string asked = simd ? simd : "";
    if (asked == "off") return plain;
#if defined(__x86_64__)
    static const Kernels avx2{polyphase_avx2, interleaved_avx2, convolve_avx2, true};
    static const Kernels avx512{polyphase_avx512, interleaved_avx512, convolve_avx512, true};
    if (asked != "avx2" && __builtin_cpu_supports("avx512f")) return avx512;
    if (__builtin_cpu_supports("avx2")) return avx2;
#endif
    return plain;
}

}  // namespace kws::chips::resampling

#pragma GCC pop_options
