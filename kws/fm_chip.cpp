// The FM synthesizer: operators, envelopes, LFO, the eight algorithms and the channel mix.
#include "kws/fm_chip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kws/fm_operator.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kws {

namespace {

constexpr double lfo_hz[8] = {3.98, 5.56, 6.02, 6.37, 6.88, 9.63, 48.1, 72.2};
constexpr double pms_cents[8] = {0, 3.4, 6.7, 10, 14, 20, 40, 80};
constexpr uint32_t ams_att[4] = {0, 15, 63, 126};  // 0, 1.4, 5.9, 11.8 dB

// Which operators are carriers, per algorithm (bit i = operator i + 1).
constexpr uint8_t carriers[8] = {0x8, 0x8, 0x8, 0x8, 0xA, 0xE, 0xE, 0xF};

// The key code 0-31 (block and note range) that key scaling works from.
int key_code(double hz) {
    if (hz <= 0) return 0;
    const double key = 69 + 12 * std::log2(hz / 440.0);
    return std::clamp(static_cast<int>(key - 12) / 3, 0, 31);
}

int effective_rate(int r, int ksr) { return r == 0 ? 0 : std::min(63, 2 * r + ksr); }

}  // namespace

FmChip::FmChip(uint32_t sample_rate, int channels)
    : rate_(sample_rate ? sample_rate : 44100),
      env_period_(std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(rate_ / 689.0625)))),
      channel_(static_cast<size_t>(std::max(channels, 1))) {
    fm_tables();
    const double period = static_cast<double>(env_period_) / rate_;
    for (int r = 0; r < 64; ++r) {
        // A full decay (96 dB) takes 8 ms at rate 60 and twice as long every 4 rates below.
        const double full = 0.008 * std::pow(2.0, (60 - r) / 4.0);
        decay_step_[static_cast<size_t>(r)] =
            r == 0 ? 0 : static_cast<uint32_t>(std::min(1024.0 * 65536.0, 1024.0 * 65536.0 * period / full));
        // An attack is exponential and six times faster than the decay of its rate.
        const double steps = std::max(1.0, full / 6 / period);
        attack_keep_[static_cast<size_t>(r)] =
            r == 0 ? 65536 : r >= 62 ? 0 : static_cast<uint32_t>(65536.0 * std::pow(2.0, -10.0 / steps));
    }
    for (int i = 0; i < 8; ++i)
        lfo_step_[static_cast<size_t>(i)] = static_cast<uint32_t>(lfo_hz[i] * period * 4294967296.0);
    for (int ch = 0; ch < channels; ++ch) set_voice(ch, plain_sine_voice());
}

void FmChip::set_voice(int ch, const Voice& v) {
    Channel& c = channel_[static_cast<size_t>(ch)];
    c.algorithm = v.algorithm & 7;
    c.feedback = v.feedback & 7;
    c.pms = v.pms & 7;
    c.ams = v.ams & 3;
    for (size_t i = 0; i < 4; ++i) {
        c.op[i].p = v.op[i];
        c.op[i].carrier = (carriers[c.algorithm] >> i) & 1;
        const uint8_t sl = v.op[i].sl;
        c.op[i].sl_att = (sl == 15 ? att_max : sl * 32u) << 16;
    }
    update_rates(c);
    update_increments(c, 1.0);
}

void FmChip::update_rates(Channel& c) {
    const int kc = key_code(c.hz);
    for (auto& o : c.op) {
        const int ksr = kc >> (3 - o.p.ks);
        o.rate_ar = static_cast<uint8_t>(effective_rate(o.p.ar, ksr));
        o.rate_dr = static_cast<uint8_t>(effective_rate(o.p.dr, ksr));
        o.rate_sr = static_cast<uint8_t>(effective_rate(o.p.sr, ksr));
        o.rate_rr = static_cast<uint8_t>(std::min(63, 4 * o.p.rr + 2 + ksr));
    }
}

void FmChip::update_increments(Channel& c, double vibrato_factor) {
    for (auto& o : c.op) {
        const double mul = o.p.ml == 0 ? 0.5 : o.p.ml;
        const int dt = o.p.dt & 3;
        const double detune = 1.0 + (o.p.dt >= 4 ? -dt : dt) * 0.0012;
        const double step = c.hz * mul * detune / rate_ * 4294967296.0;
        o.base_inc = static_cast<uint32_t>(static_cast<uint64_t>(std::max(0.0, step)));
        o.inc = static_cast<uint32_t>(static_cast<uint64_t>(std::max(0.0, step * vibrato_factor)));
    }
}

void FmChip::set_frequency(int ch, double hz) {
    Channel& c = channel_[static_cast<size_t>(ch)];
    c.hz = hz;
    update_rates(c);
    update_increments(c, 1.0);
}

void FmChip::set_volume(int ch, uint8_t volume) {
    // Volume 0 is silence rather than 95 dB down.
    channel_[static_cast<size_t>(ch)].carrier_att = volume == 0 ? att_max : (127u - std::min<uint8_t>(volume, 127)) * 8u;
}

void FmChip::set_pan(int ch, uint8_t pan) {
    Channel& c = channel_[static_cast<size_t>(ch)];
    c.right = pan & 1;
    c.left = pan & 2;
}

void FmChip::set_lfo(int ch, int rate) {
    Channel& c = channel_[static_cast<size_t>(ch)];
    c.lfo_rate = rate >= 0 && rate < 8 ? rate : -1;
    if (c.lfo_rate < 0) {
        c.lfo_phase = 0;
        c.am_att = 0;
        update_increments(c, 1.0);
    }
}

void FmChip::key_on(int ch) {
    Channel& c = channel_[static_cast<size_t>(ch)];
    for (auto& o : c.op) {
        o.phase = 0;
        o.eg = Phase::attack;
        if (o.rate_ar >= 62) {
            o.att = 0;
            o.eg = Phase::decay;
        }
    }
    c.fb1 = c.fb2 = 0;
}

void FmChip::key_off(int ch) {
    for (auto& o : channel_[static_cast<size_t>(ch)].op)
        if (o.eg != Phase::off) o.eg = Phase::release;
}

bool FmChip::channel_idle(int ch) const {
    for (const auto& o : channel_[static_cast<size_t>(ch)].op)
        if (o.eg != Phase::off || o.gain != 0) return false;
    return true;
}

void FmChip::envelope_tick() {
    const FmTables& t = fm_tables();
    for (Channel& c : channel_) {
        if (c.lfo_rate >= 0) {
            c.lfo_phase += lfo_step_[static_cast<size_t>(c.lfo_rate)];
            // A triangle from -1 to 1.
            const double x = c.lfo_phase / 4294967296.0;
            const double tri = x < 0.25 ? 4 * x : x < 0.75 ? 2 - 4 * x : 4 * x - 4;
            if (c.pms) update_increments(c, std::exp2(pms_cents[c.pms] * tri / 1200.0));
            c.am_att = static_cast<uint32_t>(ams_att[c.ams] * (tri + 1) / 2);
        }
        for (Operator& o : c.op) {
            switch (o.eg) {
            case Phase::attack:
                o.att = static_cast<uint32_t>((static_cast<uint64_t>(o.att) * attack_keep_[o.rate_ar]) >> 16);
                if (o.att < (1u << 16)) {
                    o.att = 0;
                    o.eg = Phase::decay;
                }
                break;
            case Phase::decay:
                o.att += decay_step_[o.rate_dr];
                if (o.att >= o.sl_att) {
                    o.att = o.sl_att;
                    o.eg = Phase::sustain;
                }
                break;
            case Phase::sustain:
                o.att = std::min(o.att + decay_step_[o.rate_sr], att_max << 16);
                break;
            case Phase::release:
                o.att += decay_step_[o.rate_rr];
                if (o.att >= att_max << 16) {
                    o.att = att_max << 16;
                    o.eg = Phase::off;
                }
                break;
            case Phase::off:
                break;
            }
            uint32_t total = (o.att >> 16) + o.p.tl * 8u;
            if (o.carrier) total += c.carrier_att;
            if (o.p.am) total += c.am_att;
            const int32_t target = t.gain[std::min(total, att_max)];
            o.gain = o.target;
            o.target = target;
            o.dgain = (target - o.gain) / static_cast<int32_t>(env_period_);
        }
    }
}


void FmChip::run_operator1(Channel& c, int32_t* o1, size_t n) {
    Operator& o = c.op[0];
    if (c.feedback == 0 || (o.gain == 0 && o.dgain == 0)) {
        run_operator(o.gain, o.dgain, o.phase, o.inc, nullptr, o1, n);
        c.fb1 = n ? o1[n - 1] : c.fb1;
        c.fb2 = n > 1 ? o1[n - 2] : c.fb2;
        return;
    }
    const int16_t* sine = fm_tables().sine;
    const int shift = 8 - c.feedback;
    uint32_t ph = o.phase;
    int32_t g = o.gain;
    int32_t p1 = c.fb1, p2 = c.fb2;
    for (size_t i = 0; i < n; ++i) {
        const int32_t fb = (p1 + p2) >> shift;
        const int32_t v = (sine[((ph >> 20) + static_cast<uint32_t>(fb)) & 4095] * g) >> 16;
        p2 = p1;
        p1 = v;
        o1[i] = v;
        ph += o.inc;
        g += o.dgain;
    }
    o.phase = ph;
    o.gain = g;
    c.fb1 = p1;
    c.fb2 = p2;
}

// Operator 1 of four channels with feedback at once: each on its own is one long chain of
// dependent steps, side by side they keep the processor busy.
void FmChip::run_operator1_x4(Channel* const* cs, int32_t (*o1)[block_max], size_t n) {
    const int16_t* sine = fm_tables().sine;
    uint32_t ph[4], inc[4];
    int32_t g[4], dg[4], p1[4], p2[4], shift[4];
    for (int k = 0; k < 4; ++k) {
        Operator& o = cs[k]->op[0];
        ph[k] = o.phase, inc[k] = o.inc, g[k] = o.gain, dg[k] = o.dgain;
        p1[k] = cs[k]->fb1, p2[k] = cs[k]->fb2, shift[k] = 8 - cs[k]->feedback;
    }
    for (size_t i = 0; i < n; ++i) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int32_t fb = (p1[k] + p2[k]) >> shift[k];
            const int32_t v = (sine[((ph[k] >> 20) + static_cast<uint32_t>(fb)) & 4095] * g[k]) >> 16;
            p2[k] = p1[k];
            p1[k] = v;
            o1[k][i] = v;
            ph[k] += inc[k];
            g[k] += dg[k];
        }
    }
    for (int k = 0; k < 4; ++k) {
        Operator& o = cs[k]->op[0];
        o.phase = ph[k], o.gain = g[k];
        cs[k]->fb1 = p1[k], cs[k]->fb2 = p2[k];
    }
}

#if defined(__x86_64__)
// Operator 1 of up to 16 channels with feedback, eight to a vector: the same integer steps as
// run_operator1, so the samples do not depend on which path made them.
__attribute__((target("avx2"))) void FmChip::run_operator1_avx2(Channel* const* cs, int count,
                                                               int32_t (*o1)[block_max], size_t n) {
    alignas(32) int32_t ph[16] = {}, inc[16] = {}, g[16] = {}, dg[16] = {}, p1[16] = {}, p2[16] = {}, sh[16] = {};
    for (int k = 0; k < count; ++k) {
        const Operator& o = cs[k]->op[0];
        ph[k] = static_cast<int32_t>(o.phase), inc[k] = static_cast<int32_t>(o.inc), g[k] = o.gain, dg[k] = o.dgain;
        p1[k] = cs[k]->fb1, p2[k] = cs[k]->fb2, sh[k] = 8 - cs[k]->feedback;
    }
#define KWS_LOAD(a) _mm256_load_si256(reinterpret_cast<const __m256i*>(a))
    __m256i vph[2] = {KWS_LOAD(ph), KWS_LOAD(ph + 8)}, vinc[2] = {KWS_LOAD(inc), KWS_LOAD(inc + 8)};
    __m256i vg[2] = {KWS_LOAD(g), KWS_LOAD(g + 8)}, vdg[2] = {KWS_LOAD(dg), KWS_LOAD(dg + 8)};
    __m256i vp1[2] = {KWS_LOAD(p1), KWS_LOAD(p1 + 8)}, vp2[2] = {KWS_LOAD(p2), KWS_LOAD(p2 + 8)};
    const __m256i vsh[2] = {KWS_LOAD(sh), KWS_LOAD(sh + 8)};
#undef KWS_LOAD
    const __m256i mask = _mm256_set1_epi32(4095);
    const int* sine = fm_tables().sine32;
    const int halves = count > 8 ? 2 : 1;
    alignas(32) int32_t out[block_max][16];
    for (size_t i = 0; i < n; ++i) {
#pragma GCC unroll 2
        for (int h = 0; h < halves; ++h) {
            const __m256i fb = _mm256_srav_epi32(_mm256_add_epi32(vp1[h], vp2[h]), vsh[h]);
            const __m256i index = _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(vph[h], 20), fb), mask);
            const __m256i v = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_i32gather_epi32(sine, index, 4), vg[h]), 16);
            vp2[h] = vp1[h];
            vp1[h] = v;
            _mm256_store_si256(reinterpret_cast<__m256i*>(out[i] + 8 * h), v);
            vph[h] = _mm256_add_epi32(vph[h], vinc[h]);
            vg[h] = _mm256_add_epi32(vg[h], vdg[h]);
        }
    }
    for (int h = 0; h < 2; ++h) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(ph + 8 * h), vph[h]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(g + 8 * h), vg[h]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(p1 + 8 * h), vp1[h]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(p2 + 8 * h), vp2[h]);
    }
    for (int k = 0; k < count; ++k) {
        Operator& o = cs[k]->op[0];
        o.phase = static_cast<uint32_t>(ph[k]), o.gain = g[k];
        cs[k]->fb1 = p1[k], cs[k]->fb2 = p2[k];
    }
    // Back from sample-major to one run per channel, eight by eight.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int h = 0; h < halves; ++h) {
            __m256i r[8];
            for (int j = 0; j < 8; ++j) r[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(out[i + j] + 8 * h));
            const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
            const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
            const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
            const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
            const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
            const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
            const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
            const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
            const __m256i col[8] = {
                _mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
                _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
                _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
                _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31),
            };
            for (int k = 0; k < 8 && 8 * h + k < count; ++k)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o1[8 * h + k] + i), col[k]);
        }
    }
    for (; i < n; ++i)
        for (int k = 0; k < count; ++k) o1[k][i] = out[i][k];
}
#endif

void FmChip::run_channel(Channel& c, const int32_t* o1, int32_t* out, size_t n) {
    int32_t o2[block_max], o3[block_max], m[block_max];
    auto& op = c.op;
    auto run = [&](Operator& o, const int32_t* mod, int32_t* dst) {
        run_operator(o.gain, o.dgain, o.phase, o.inc, mod, dst, n);
    };
    auto sum = [&](int32_t* dst, const int32_t* a, const int32_t* b) {
        std::memcpy(dst, a, n * sizeof(int32_t));
        add_into(dst, b, n);
    };
    switch (c.algorithm) {
    case 0:
        run(op[1], o1, o2);
        run(op[2], o2, o3);
        run(op[3], o3, out);
        break;
    case 1:
        run(op[1], nullptr, o2);
        sum(m, o1, o2);
        run(op[2], m, o3);
        run(op[3], o3, out);
        break;
    case 2:
        run(op[1], nullptr, o2);
        run(op[2], o2, o3);
        sum(m, o1, o3);
        run(op[3], m, out);
        break;
    case 3:
        run(op[1], o1, o2);
        run(op[2], nullptr, o3);
        sum(m, o2, o3);
        run(op[3], m, out);
        break;
    case 4:
        run(op[1], o1, out);
        run(op[2], nullptr, o3);
        run(op[3], o3, o2);
        add_into(out, o2, n);
        break;
    case 5:
        run(op[1], o1, out);
        run(op[2], o1, o2);
        add_into(out, o2, n);
        run(op[3], o1, o2);
        add_into(out, o2, n);
        break;
    case 6:
        run(op[1], o1, out);
        run(op[2], nullptr, o2);
        add_into(out, o2, n);
        run(op[3], nullptr, o2);
        add_into(out, o2, n);
        break;
    default:
        std::memcpy(out, o1, n * sizeof(int32_t));
        for (size_t i = 1; i < 4; ++i) {
            run(op[i], nullptr, o2);
            add_into(out, o2, n);
        }
        break;
    }
}


void FmChip::generate(int32_t* out, size_t frames) {
    int32_t buf[block_max], left[block_max], right[block_max];
    int32_t o1[16][block_max];
    while (frames > 0) {
        if (env_count_ == 0) {
            envelope_tick();
            env_count_ = env_period_;
        }
        const size_t n = std::min<size_t>(frames, env_count_);
        std::memset(left, 0, n * sizeof(int32_t));
        std::memset(right, 0, n * sizeof(int32_t));
        Channel* group[16];
        int grouped = 0;
#if defined(__x86_64__)
        const int group_size = has_avx2() ? 16 : 4;
#else
        const int group_size = 4;
#endif
        auto finish = [&](Channel& c, const int32_t* op1) {
            run_channel(c, op1, buf, n);
            if (c.left) add_into(left, buf, n);
            if (c.right) add_into(right, buf, n);
        };
        auto run_group = [&] {
#if defined(__x86_64__)
            if (group_size == 16 && grouped > 4) {
                run_operator1_avx2(group, grouped, o1, n);
                for (int k = 0; k < grouped; ++k) finish(*group[k], o1[k]);
                grouped = 0;
                return;
            }
#endif
            int k = 0;
            for (; k + 4 <= grouped; k += 4) {
                run_operator1_x4(group + k, o1, n);
                for (int j = 0; j < 4; ++j) finish(*group[k + j], o1[j]);
            }
            for (; k < grouped; ++k) {
                run_operator1(*group[k], o1[0], n);
                finish(*group[k], o1[0]);
            }
            grouped = 0;
        };
        for (Channel& c : channel_) {
            bool quiet = true;
            for (const auto& o : c.op)
                if (o.eg != Phase::off || o.gain != 0 || o.target != 0) quiet = false;
            if (quiet) {
                for (auto& o : c.op) o.phase += static_cast<uint32_t>(n) * o.inc;
                continue;
            }
            const Operator& first = c.op[0];
            if (c.feedback && (first.gain != 0 || first.dgain != 0)) {
                group[grouped++] = &c;
                if (grouped == group_size) run_group();
                continue;
            }
            run_operator1(c, o1[0], n);
            finish(c, o1[0]);
        }
        run_group();
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
        out += 2 * n;
        frames -= n;
        env_count_ -= static_cast<uint32_t>(n);
    }
}

}  // namespace kws
