// The kernels: operator 1 of all channels interleaved, then operators 2-4 and the mix per channel.
#include "kws/chips/fm_render.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kws/chips/fm_output.h"

// Keeps GCC from caching values a loop reads back from memory in registers of its own.
#if defined(__clang__)
#define KWS_NO_PREDICTIVE_COMMONING
#else
#define KWS_NO_PREDICTIVE_COMMONING __attribute__((optimize("no-predictive-commoning")))
#endif

namespace kws::chips::fm {

namespace {

// AM shift per AMS: 0, 1.4, 5.9 and 11.8 dB at the LFO's full 126.
constexpr uint32_t am_shift[4] = {8, 3, 1, 0};

inline uint32_t volume(uint32_t env, uint32_t am, uint32_t am_mask) {
    const uint32_t v = env + (am & am_mask);
    return (v > att_max ? att_max : v) << 2;
}

// The OPN2's accumulator: a carrier cut to 9 bits, added with saturation.
inline int32_t acc9(int32_t sum, int32_t x) {
    sum += x >> 5;
    return sum < -257 ? -257 : sum > 256 ? 256 : sum;
}

// Operators 2-4 of a channel and its mix, one kernel per algorithm and output. At a sample where
// something may change (an envelope update, an LFO step, an SSG-EG turn) the state is updated;
// from there to the next such sample the operators run with fixed volumes and steps.
template <int Alg, Mix M>
void rest(Channel& c, const Run& r, const int32_t* x1, int32_t* left, int32_t* right, Vector vector) {
    Operator& o2 = c.op[1];
    Operator& o3 = c.op[2];
    Operator& o4 = c.op[3];
    const uint32_t ams = am_shift[c.ams];
    const bool to_left = c.left, to_right = c.right;
    const bool lfo_matters = c.pms || (c.ams && (o2.am_mask | o3.am_mask | o4.am_mask));
    uint32_t p2 = o2.phase, p3 = o3.phase, p4 = o4.phase;

    // Between changes the phases run unmasked (their bits 10-19 are the same) and each operator
    // reads the row of outputs at its volume.
    const int16_t* rows = volume_rows();
    const int16_t *r2 = rows, *r3 = rows, *r4 = rows;
    // A stretch of a sample or two reads the log-sine and exponent tables, which stay in the
    // cache, rather than rows it has not read yet.
    const Tables& t = tables();
    bool short_stretch = false;
    uint32_t v2 = 0, v3 = 0, v4 = 0;
    auto op = [&](const int16_t* row, uint32_t vol4, uint32_t phase, int32_t mod) __attribute__((always_inline)) {
        const uint32_t index = ((phase >> 10) + static_cast<uint32_t>(mod)) & 0x3FF;
        return static_cast<int32_t>(short_stretch ? t.out[t.sine[index] + vol4] : row[index]);
    };
    auto sample = [&](size_t s) __attribute__((always_inline)) {
        p2 += o2.step;
        p3 += o3.step;
        p4 += o4.step;
        const int32_t a = x1[s];
        int32_t x2, x3, x4;
        if constexpr (Alg == 0) {
            x2 = op(r2, v2, p2, a >> 1);
            x3 = op(r3, v3, p3, x2 >> 1);
            x4 = op(r4, v4, p4, x3 >> 1);
        } else if constexpr (Alg == 1) {
            x2 = op(r2, v2, p2, 0);
            x3 = op(r3, v3, p3, (a + x2) >> 1);
            x4 = op(r4, v4, p4, x3 >> 1);
        } else if constexpr (Alg == 2) {
            x2 = op(r2, v2, p2, 0);
            x3 = op(r3, v3, p3, x2 >> 1);
            x4 = op(r4, v4, p4, (a + x3) >> 1);
        } else if constexpr (Alg == 3) {
            x2 = op(r2, v2, p2, a >> 1);
            x3 = op(r3, v3, p3, 0);
            x4 = op(r4, v4, p4, (x2 + x3) >> 1);
        } else if constexpr (Alg == 4) {
            x2 = op(r2, v2, p2, a >> 1);
            x3 = op(r3, v3, p3, 0);
            x4 = op(r4, v4, p4, x3 >> 1);
        } else if constexpr (Alg == 5) {
            x2 = op(r2, v2, p2, a >> 1);
            x3 = op(r3, v3, p3, a >> 1);
            x4 = op(r4, v4, p4, a >> 1);
        } else if constexpr (Alg == 6) {
            x2 = op(r2, v2, p2, a >> 1);
            x3 = op(r3, v3, p3, 0);
            x4 = op(r4, v4, p4, 0);
        } else {
            x2 = op(r2, v2, p2, 0);
            x3 = op(r3, v3, p3, 0);
            x4 = op(r4, v4, p4, 0);
        }
        if constexpr (M == Mix::mono || M == Mix::stereo) {
            constexpr int sh = M == Mix::mono ? 0 : 1;
            int32_t sum;
            if constexpr (Alg < 4)
                sum = x4 >> sh;
            else if constexpr (Alg == 4)
                sum = (x2 >> sh) + (x4 >> sh);
            else if constexpr (Alg < 7)
                sum = (x2 >> sh) + (x3 >> sh) + (x4 >> sh);
            else
                sum = (a >> sh) + (x2 >> sh) + (x3 >> sh) + (x4 >> sh);
            if constexpr (M == Mix::mono) {
                left[s] += sum;
            } else {
                if (to_left) left[s] += sum;
                if (to_right) right[s] += sum;
            }
        } else {
            // The accumulator saturates at each carrier it adds, operator 3 last.
            int32_t v;
            if constexpr (Alg < 4)
                v = acc9(0, x4);
            else if constexpr (Alg == 4)
                v = acc9(acc9(0, x2), x4);
            else if constexpr (Alg < 7)
                v = acc9(acc9(acc9(0, x2), x4), x3);
            else
                v = acc9(acc9(acc9(acc9(0, a), x2), x4), x3);
            if constexpr (M == Mix::ym2612) {
                left[s] += ym2612_cycles(v, to_left);
                right[s] += ym2612_cycles(v, to_right);
            } else {
                left[s] += ym3438_cycles(v, to_left);
                right[s] += ym3438_cycles(v, to_right);
            }
        }
    };

    for (size_t s = 0; s < r.n;) {
        // What changes at sample s.
        if (c.has_ssg) {
            o2.phase = p2 & 0xFFFFF, o3.phase = p3 & 0xFFFFF, o4.phase = p4 & 0xFFFFF;
            if (o2.ssg_on()) ssg_clock(o2);
            if (o3.ssg_on()) ssg_clock(o3);
            if (o4.ssg_on()) ssg_clock(o4);
            p2 = o2.phase, p3 = o3.phase, p4 = o4.phase;
        }
        if (r.tick[s]) {
            const uint32_t count = r.count[s];
            eg_clock(o2, count);
            eg_clock(o3, count);
            eg_clock(o4, count);
        }
        if (c.pms && r.pm[s] != o2.pm) {
            o2.pm = o3.pm = o4.pm = r.pm[s];
            o2.step = phase_step(o2, c.pms, o2.pm);
            o3.step = phase_step(o3, c.pms, o3.pm);
            o4.step = phase_step(o4, c.pms, o4.pm);
        }
        const uint32_t am = r.am[s] >> ams;
        v2 = volume(o2.env, am, o2.am_mask), v3 = volume(o3.env, am, o3.am_mask), v4 = volume(o4.env, am, o4.am_mask);
        // This sample and those up to the next change, with these volumes and steps.
        size_t end = r.n;
        if (c.has_ssg && (((o2.att & 0x200) && o2.ssg_on()) || ((o3.att & 0x200) && o3.ssg_on()) ||
                          ((o4.att & 0x200) && o4.ssg_on())))
            end = s + 1;
        if (lfo_matters) end = std::min(end, r.next_lfo(s + 1));
        end = std::min({end, r.next_update(eg_mask(o2), s + 1), r.next_update(eg_mask(o3), s + 1),
                        r.next_update(eg_mask(o4), s + 1)});
#if defined(__x86_64__)
        if (vector != Vector::none && end >= s + 4) {
            FastOps f{{p2, p3, p4}, {o2.step, o3.step, o4.step}, {v2, v3, v4}, to_left, to_right};
            s = vector == Vector::avx512 ? render_fast_avx512(Alg, M, f, x1, left, right, s, end)
                                         : render_fast_avx2(Alg, M, f, x1, left, right, s, end);
            p2 = f.phase[0], p3 = f.phase[1], p4 = f.phase[2];
        }
#endif
        r2 = rows + (v2 >> 2) * 1024, r3 = rows + (v3 >> 2) * 1024, r4 = rows + (v4 >> 2) * 1024;
        short_stretch = end - s < 4;
        for (; s < end; ++s) sample(s);
    }
    o2.phase = p2 & 0xFFFFF, o3.phase = p3 & 0xFFFFF, o4.phase = p4 & 0xFFFFF;
}

// Operators `from` to 4 of a channel, run only for their state: at each change the envelopes and
// steps are updated, and the phases moved on at once to the next.
void run_unheard(Channel& c, const Run& r, int from) {
    const bool lfo_matters = c.pms || (c.ams && (c.op[1].am_mask | c.op[2].am_mask | c.op[3].am_mask));
    for (size_t s = 0; s < r.n;) {
        size_t end = r.n;
        for (int k = from; k < 4; ++k) {
            Operator& o = c.op[k];
            if (o.ssg_on()) ssg_clock(o);
            if (r.tick[s]) eg_clock(o, r.count[s]);
            if (c.pms && r.pm[s] != o.pm) {
                o.pm = r.pm[s];
                o.step = phase_step(o, c.pms, o.pm);
            }
            if (o.ssg_on() && (o.att & 0x200)) end = s + 1;
            end = std::min(end, r.next_update(eg_mask(o), s + 1));
        }
        if (lfo_matters) end = std::min(end, r.next_lfo(s + 1));
        for (int k = from; k < 4; ++k)
            c.op[k].phase = (c.op[k].phase + static_cast<uint32_t>(end - s) * c.op[k].step) & 0xFFFFF;
        s = end;
    }
}

using Kernel = void (*)(Channel&, const Run&, const int32_t*, int32_t*, int32_t*, Vector);

template <Mix M>
constexpr Kernel kernels_for[8] = {rest<0, M>, rest<1, M>, rest<2, M>, rest<3, M>,
                                   rest<4, M>, rest<5, M>, rest<6, M>, rest<7, M>};

}  // namespace

namespace {

// Operator 1 of N channels: between changes each runs from these locals, in step across the
// channels so that their feedback loops overlap. Each sample is one lookup in the row of outputs
// at the operator's volume. The phase runs shifted up 12 bits, so that its top ten bits are the
// table index, and the feedback is added in those bits alone: bits 10 - FB to 19 - FB of the sum
// of the last two outputs are the low ten bits of the sum shifted down 10 - FB, so the index is
// (phase + (sum << (12 + FB) & FFC00000h)) >> 22, with no mask and no case for FB 0. The older
// output is read back from the outputs, which keeps the loop's state in registers (which GCC's
// predictive commoning would undo, spilling them).
template <size_t N>
KWS_NO_PREDICTIVE_COMMONING void first(Channel* const* chans, const Run& r, FirstOut* x1) {
    const int16_t* rows = volume_rows();
    const int16_t* row[N];
    uint32_t phase[N], step[N], fb_shift[N], fb_keep[N];
    int32_t f1[N];
    for (size_t i = 0; i < N; ++i) {
        const Channel& c = *chans[i];
        fb_shift[i] = c.feedback ? 12u + c.feedback : 0;
        fb_keep[i] = c.feedback ? 0xFFC00000u : 0;
        phase[i] = c.op[0].phase << 12;
        x1[i][0] = c.fb[0];
        x1[i][1] = f1[i] = c.fb[1];
    }
    for (size_t s = 0; s < r.n;) {
        // What changes at sample s; this sample and those up to the next change of any channel.
        size_t end = r.n;
        for (size_t i = 0; i < N; ++i) {
            Channel& c = *chans[i];
            Operator& o = c.op[0];
            if (o.ssg_on()) {
                o.phase = phase[i] >> 12;
                ssg_clock(o);
                phase[i] = o.phase << 12;
            }
            if (r.tick[s]) eg_clock(o, r.count[s]);
            if (c.pms && r.pm[s] != o.pm) {
                o.pm = r.pm[s];
                o.step = phase_step(o, c.pms, o.pm);
            }
            step[i] = o.step << 12;
            row[i] = rows + (volume(o.env, r.am[s] >> am_shift[c.ams], o.am_mask) >> 2) * 1024;
            if (o.ssg_on() && (o.att & 0x200)) end = s + 1;
            if (c.pms || (c.ams && o.am_mask)) end = std::min(end, r.next_lfo(s + 1));
            end = std::min(end, r.next_update(eg_mask(o), s + 1));
        }
        for (; s < end; ++s) {
#pragma GCC unroll 6
            for (size_t i = 0; i < N; ++i) {
                phase[i] += step[i];
                const uint32_t mod = (static_cast<uint32_t>(x1[i][s] + f1[i]) << fb_shift[i]) & fb_keep[i];
                f1[i] = row[i][(phase[i] + mod) >> 22];
                x1[i][s + 2] = f1[i];
            }
        }
    }
    for (size_t i = 0; i < N; ++i) {
        chans[i]->op[0].phase = phase[i] >> 12;
        chans[i]->fb[0] = x1[i][r.n];
        chans[i]->fb[1] = x1[i][r.n + 1];
    }
}

}  // namespace

void render_first(Channel* const* chans, size_t count, const Run& r, FirstOut* x1) {
    switch (count) {
    case 1: first<1>(chans, r, x1); break;
    case 2: first<2>(chans, r, x1); break;
    case 3: first<3>(chans, r, x1); break;
    case 4: first<4>(chans, r, x1); break;
    case 5: first<5>(chans, r, x1); break;
    case 6: first<6>(chans, r, x1); break;
    default: break;
    }
}

void render_rest(Channel& c, const Run& r, const int32_t* x1, Mix mix, int32_t* left, int32_t* right, Vector vector) {
    const int alg = c.algorithm & 7;
    if (!left) {
        // A channel whose carriers reach no output (an OPNA channel 4-6 in 3-channel mode, the
        // OPN2's channel 6 under its DAC) still runs: its envelopes change and its phases go on.
        run_unheard(c, r, 1);
        return;
    }
    switch (mix) {
    case Mix::mono: kernels_for<Mix::mono>[alg](c, r, x1, left, right, vector); break;
    case Mix::stereo: kernels_for<Mix::stereo>[alg](c, r, x1, left, right, vector); break;
    case Mix::ym2612: kernels_for<Mix::ym2612>[alg](c, r, x1, left, right, vector); break;
    case Mix::ym3438: kernels_for<Mix::ym3438>[alg](c, r, x1, left, right, vector); break;
    }
}

void render_silent(Channel& c, const Run& r) {
    run_unheard(c, r, 0);
    c.fb[0] = r.n > 1 ? 0 : c.fb[1];
    c.fb[1] = 0;
}

Vector vector_available() {
#if defined(__x86_64__)
    static const Vector best = [] {
        const char* v = std::getenv("QNKW_SIMD");
        const std::string asked = v ? v : "";
        if (asked == "off" || !__builtin_cpu_supports("avx2")) return Vector::none;
        if (asked != "avx2" && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512cd"))
            return Vector::avx512;
        return Vector::avx2;
    }();
    return best;
#else
    return Vector::none;
#endif
}

}  // namespace kws::chips::fm
