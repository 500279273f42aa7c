// The OPN family's FM engine: register decoding, timers, the LFO and envelope counters, runs.
#include "kws/chips/fm_engine.h"

#include <algorithm>
#include <cmath>

#include "kws/chips/fm_output.h"
#include "kws/chips/fm_render.h"

namespace kws::chips {

namespace {

// Carriers of each algorithm, bit i = operator i + 1.
constexpr uint8_t carrier_mask[8] = {0x8, 0x8, 0x8, 0x8, 0xA, 0xE, 0xE, 0xF};

// Register offsets 0, 4, 8, Ch address operators 1, 3, 2, 4.
constexpr int slot_operator[4] = {0, 2, 1, 3};

// The LFO's outputs at each of its 128 steps. AM is a triangle falling over the first half of
// the period (0-126); PM a 32-step walk: bits 2-4 of the step, mirrored by bit 5, negated by bit 6.
struct LfoShapes {
    uint8_t am[128];
    int8_t pm[128];
};

constexpr LfoShapes make_lfo_shapes() {
    LfoShapes t{};
    for (uint32_t step = 0; step < 128; ++step) {
        uint32_t am = step & 0x3F;
        if (!(step & 0x40)) am ^= 0x3F;
        t.am[step] = static_cast<uint8_t>(am << 1);
        int32_t pm = (step >> 2) & 7;
        if (step & 0x20) pm ^= 7;
        t.pm[step] = static_cast<int8_t>((step & 0x40) ? -pm : pm);
    }
    return t;
}

constexpr LfoShapes lfo_shapes = make_lfo_shapes();

}  // namespace

FmEngine::FmEngine(FmFamily family)
    : family_(family),
      channels_(family == FmFamily::opn ? 3 : 6),
      has_lfo_(family != FmFamily::opn),
      stereo_(family != FmFamily::opn),
      opn2_(family == FmFamily::opn2 || family == FmFamily::opn2c),
      mix_(family == FmFamily::opn    ? fm::Mix::mono
           : family == FmFamily::opna ? fm::Mix::stereo
           : family == FmFamily::opn2 ? fm::Mix::ym2612
                                      : fm::Mix::ym3438),
      vector_(fm::vector_available()),
      silent_(fm::silent_volume()) {
    rate_ = family == FmFamily::opn ? 3993600.0 / 72 : family == FmFamily::opna ? 7987200.0 / 144 : 7670453.0 / 144;
    reset();
}

void FmEngine::set_sample_rate(double hz) {
    if (hz > 0 && std::isfinite(hz)) rate_ = hz;
}

void FmEngine::set_simd(bool on) { vector_ = on ? fm::vector_available() : fm::Vector::none; }

void FmEngine::set_avx512(bool on) {
    if (vector_ == fm::Vector::none) return;
    vector_ = on ? fm::vector_available() : fm::Vector::avx2;
}

void FmEngine::reset() {
    for (fm::Channel& c : ch_) {
        c = fm::Channel{};
        for (fm::Operator& o : c.op) update_operator(c, o);
    }
    fnum_latch_ = ch3_latch_ = 0;
    std::fill(std::begin(ch3_fnum_), std::end(ch3_fnum_), 0);
    std::fill(std::begin(ch3_block_), std::end(ch3_block_), 0);
    mode_ = 0;
    six_channels_ = false;
    eg_count_ = 0;
    eg_sub_ = 0;
    lfo_on_ = false;
    lfo_rate_ = lfo_sub_ = lfo_step_ = 0;
    timer_a_value_ = 0;
    timer_b_value_ = 0;
    timer_a_run_ = timer_b_run_ = timer_a_enable_ = timer_b_enable_ = false;
    timer_a_left_ = timer_b_left_ = 0;
    status_ = 0;
    csm_key_ = false;
    dac_on_ = false;
    dac_data_ = 0x80;
}

void FmEngine::update_step(const fm::Channel& c, fm::Operator& o) const {
    o.step = fm::phase_step(o, has_lfo_ ? c.pms : 0, o.pm);
}

void FmEngine::update_operator(fm::Channel& c, fm::Operator& o) const {
    const uint32_t ksr = o.keycode >> (o.ks ^ 3);
    o.rate[fm::attack] = fm::effective_rate(o.ar * 2u, ksr);
    o.rate[fm::decay] = fm::effective_rate(o.dr * 2u, ksr);
    o.rate[fm::sustain] = fm::effective_rate(o.sr * 2u, ksr);
    o.rate[fm::release] = fm::effective_rate(o.rr * 4u + 2, ksr);
    o.sustain = static_cast<uint16_t>((o.sl == 15 ? 31u : o.sl) << 5);
    o.am_mask = (o.am && has_lfo_) ? 0xFFFF : 0;
    update_step(c, o);
    fm::settle(o);
    o.update_env();
}

void FmEngine::update_frequency(int ch) {
    fm::Channel& c = ch_[ch];
    // Channel 3 mode: operators 1, 2, 3 take A9h, AAh, A8h; operator 4 keeps the channel's.
    constexpr int special_source[3] = {1, 2, 0};
    for (int i = 0; i < 4; ++i) {
        fm::Operator& o = c.op[i];
        if (ch == 2 && mode_ != 0 && i < 3) {
            o.fnum = ch3_fnum_[special_source[i]];
            o.block = ch3_block_[special_source[i]];
        } else {
            o.fnum = c.fnum;
            o.block = c.block;
        }
        o.keycode = static_cast<uint8_t>(fm::key_code(o.block, o.fnum));
        update_operator(c, o);
    }
}

void FmEngine::write(uint8_t bank, uint8_t reg, uint8_t value) {
    if (bank > 1 || (bank == 1 && channels_ < 6)) return;
    if (reg < 0x30) {
        if (bank != 0) return;
        switch (reg) {
        case 0x22:
            if (!has_lfo_) break;
            lfo_on_ = value & 8;
            lfo_rate_ = value & 7;
            if (!lfo_on_) lfo_step_ = 0;
            break;
        case 0x24: timer_a_value_ = static_cast<uint16_t>((timer_a_value_ & 3) | value << 2); break;
        case 0x25: timer_a_value_ = static_cast<uint16_t>((timer_a_value_ & 0x3FC) | (value & 3)); break;
        case 0x26: timer_b_value_ = value; break;
        case 0x27: write_mode(value); break;
        case 0x28: {
            int ch = value & 3;
            if (ch == 3) break;
            if (value & 4) {
                if (channels_ < 6) break;
                ch += 3;
            }
            for (int i = 0; i < 4; ++i) {
                fm::Operator& o = ch_[ch].op[i];
                o.key_reg = (value >> (4 + i)) & 1;
                fm::set_key(o, o.key_reg || (ch == 2 && csm_key_));
            }
            break;
        }
        case 0x29:
            if (family_ == FmFamily::opna) six_channels_ = value & 0x80;
            break;
        case 0x2A:
            if (opn2_) dac_data_ = value;
            break;
        case 0x2B:
            if (opn2_) dac_on_ = value & 0x80;
            break;
        default: break;
        }
        return;
    }
    if (reg > 0xB6) return;
    const int c = reg & 3;
    if (c == 3) return;
    const int ch = c + 3 * bank;
    if (reg < 0xA0)
        write_operator_reg(ch, slot_operator[(reg >> 2) & 3], reg & 0xF0, value);
    else
        write_channel_reg(ch, static_cast<uint8_t>(reg & 0xFC), value);
}

void FmEngine::write_mode(uint8_t value) {
    const bool load_a = value & 1, load_b = value & 2;
    if (load_a && !timer_a_run_) timer_a_left_ = 1024u - timer_a_value_;
    if (load_b && !timer_b_run_) timer_b_left_ = (256u - timer_b_value_) * 16;
    timer_a_run_ = load_a;
    timer_b_run_ = load_b;
    timer_a_enable_ = value & 4;
    timer_b_enable_ = value & 8;
    if (value & 0x10) status_ &= ~1;
    if (value & 0x20) status_ &= ~2;
    const uint8_t mode = value & 0xC0;
    if (mode != mode_) {
        mode_ = mode;
        update_frequency(2);
    }
    if (mode_ != 0x80 && csm_key_) set_csm_key(false);
}

void FmEngine::write_channel_reg(int ch, uint8_t reg, uint8_t value) {
    fm::Channel& c = ch_[ch];
    switch (reg) {
    case 0xA0:
        c.fnum = static_cast<uint16_t>((fnum_latch_ & 7) << 8 | value);
        c.block = (fnum_latch_ >> 3) & 7;
        update_frequency(ch);
        break;
    case 0xA4: fnum_latch_ = value & 0x3F; break;
    case 0xA8:
        if (ch >= 3) break;
        ch3_fnum_[ch] = static_cast<uint16_t>((ch3_latch_ & 7) << 8 | value);
        ch3_block_[ch] = (ch3_latch_ >> 3) & 7;
        update_frequency(2);
        break;
    case 0xAC:
        if (ch < 3) ch3_latch_ = value & 0x3F;
        break;
    case 0xB0:
        c.feedback = (value >> 3) & 7;
        c.algorithm = value & 7;
        break;
    case 0xB4:
        if (!stereo_) break;
        c.left = value & 0x80;
        c.right = value & 0x40;
        c.ams = (value >> 4) & 3;
        c.pms = value & 7;
        for (fm::Operator& o : c.op) update_step(c, o);
        break;
    default: break;
    }
}

void FmEngine::write_operator_reg(int ch, int op, uint8_t reg, uint8_t value) {
    fm::Channel& c = ch_[ch];
    fm::Operator& o = c.op[op];
    switch (reg) {
    case 0x30:
        o.dt = (value >> 4) & 7;
        o.mul = value & 15;
        update_step(c, o);
        return;
    case 0x40:
        o.tl = value & 0x7F;
        o.update_env();
        return;
    case 0x50:
        o.ks = value >> 6;
        o.ar = value & 0x1F;
        break;
    case 0x60:
        o.am = value & 0x80;
        o.dr = value & 0x1F;
        break;
    case 0x70: o.sr = value & 0x1F; break;
    case 0x80:
        o.sl = value >> 4;
        o.rr = value & 15;
        break;
    case 0x90:
        o.ssg = value & 15;
        if (!o.ssg_on()) o.inverted = false;
        c.has_ssg = c.op[0].ssg_on() || c.op[1].ssg_on() || c.op[2].ssg_on() || c.op[3].ssg_on();
        break;
    default: return;
    }
    update_operator(c, o);
}

void FmEngine::set_csm_key(bool on) {
    csm_key_ = on;
    for (fm::Operator& o : ch_[2].op) fm::set_key(o, o.key_reg || on);
}

size_t FmEngine::csm_limit() const {
    if (csm_key_) return 1;
    if (mode_ == 0x80 && timer_a_run_) return std::max<size_t>(timer_a_left_, 1);
    return fm::run_max;
}

void FmEngine::timer_a_overflow() {
    if (timer_a_enable_) status_ |= 1;
    timer_a_left_ = 1024u - timer_a_value_;
    if (mode_ == 0x80) set_csm_key(true);
}

void FmEngine::advance_counters(size_t n) {
    if (timer_a_run_) {
        size_t left = n;
        while (left >= timer_a_left_) {
            left -= timer_a_left_;
            timer_a_overflow();
        }
        timer_a_left_ -= static_cast<uint32_t>(left);
    }
    if (timer_b_run_) {
        size_t left = n;
        while (left >= timer_b_left_) {
            left -= timer_b_left_;
            if (timer_b_enable_) status_ |= 2;
            timer_b_left_ = (256u - timer_b_value_) * 16;
        }
        timer_b_left_ -= static_cast<uint32_t>(left);
    }
}

void FmEngine::generate(int32_t* out, size_t n) {
    if (!out) return;
    while (n > 0) {
        const size_t k = std::min({n, fm::run_max, csm_limit()});
        render(out, k);
        if (csm_key_) set_csm_key(false);
        advance_counters(k);
        out += 2 * k;
        n -= k;
    }
}

void FmEngine::render(int32_t* out, size_t n) {
    fm::Run r;
    r.n = n;
    // Envelope ticks: the counter steps at every third sample.
    std::fill_n(r.tick, n, 0);
    r.first_tick = 2u - eg_sub_;
    r.first_count = (eg_count_ + 1) & 0xFFF;
    for (size_t s = r.first_tick; s < n; s += 3) {
        r.tick[s] = 1;
        eg_count_ = (eg_count_ + 1) & 0xFFF;
        r.count[s] = eg_count_;
    }
    eg_sub_ = static_cast<uint8_t>((eg_sub_ + n) % 3);
    // The LFO's 7-bit divider runs even while the LFO is off; it restarts as soon as it holds
    // every bit of the rate's count (so a rate change mid-count acts as on the chip) and then
    // steps the LFO, which is held at 0 while off.
    r.lfo_steps = 0;
    const uint8_t k = fm::lfo_period[lfo_rate_];
    for (size_t s = 0; s < n;) {
        // Counting up from below the rate's count, the first value holding its bits is the count.
        uint32_t d = lfo_sub_ < k ? static_cast<uint32_t>(k - lfo_sub_) : 1;
        while (((lfo_sub_ + d) & 0x7F & k) != k) ++d;
        const size_t upto = std::min<size_t>(n, s + d - 1);
        std::fill(r.am + s, r.am + upto, lfo_shapes.am[lfo_step_]);
        std::fill(r.pm + s, r.pm + upto, lfo_shapes.pm[lfo_step_]);
        if (s + d - 1 >= n) {
            lfo_sub_ = static_cast<uint8_t>((lfo_sub_ + (n - s)) & 0x7F);
            break;
        }
        s += d - 1;
        lfo_sub_ = 0;
        if (lfo_on_) {
            lfo_step_ = (lfo_step_ + 1) & 0x7F;
            r.lfo_at[r.lfo_steps++] = static_cast<uint16_t>(s);
        }
        r.am[s] = lfo_shapes.am[lfo_step_];
        r.pm[s] = lfo_shapes.pm[lfo_step_];
        ++s;
    }
    int32_t left[fm::run_max], right[fm::run_max];
    std::fill_n(left, n, 0);
    std::fill_n(right, n, 0);
    fm::Channel* live[6];
    int live_ch[6];
    size_t count = 0;
    int32_t base_l = 0, base_r = 0;  // what silent channels and the DAC give the OPN2's sum
    for (int c = 0; c < channels_; ++c) {
        const bool dac = opn2_ && c == 5 && dac_on_;
        const bool dead = ch_[c].dead();
        // A channel that stays at 0 through the run gives what a dead one gives, so it only runs.
        const bool silent = !dead && fm::silent(ch_[c], silent_);
        if (silent) fm::render_silent(ch_[c], r);
        if (!dead && !silent) {
            live[count] = &ch_[c];
            live_ch[count++] = c;
        }
        if (!opn2_) continue;
        const int32_t v = dac ? (static_cast<int32_t>(dac_data_) - 128) * 2 : 0;
        if (dac || dead || silent) {
            if (family_ == FmFamily::opn2) {
                base_l += fm::ym2612_cycles(v, ch_[c].left);
                base_r += fm::ym2612_cycles(v, ch_[c].right);
            } else {
                base_l += fm::ym3438_cycles(v, ch_[c].left);
                base_r += fm::ym3438_cycles(v, ch_[c].right);
            }
        }
    }
    if (count > 0) {
        fm::FirstOut x1[6];
        fm::render_first(live, count, r, x1);
        for (size_t i = 0; i < count; ++i) {
            const int c = live_ch[i];
            const bool heard =
                !(opn2_ && c == 5 && dac_on_) && !(family_ == FmFamily::opna && c >= 3 && !six_channels_);
            fm::render_rest(*live[i], r, x1[i] + 2, mix_, heard ? left : nullptr, right, vector_);
        }
    }
    output_stage(out, n, left, right, base_l, base_r);
}

void FmEngine::output_stage(int32_t* out, size_t n, const int32_t* left, const int32_t* right, int32_t base_l,
                            int32_t base_r) const {
    switch (family_) {
    case FmFamily::opn:
    case FmFamily::opna: {
        if (family_ == FmFamily::opn) right = left;
        size_t s = 0;
#if defined(__x86_64__)
        if (vector_ == fm::Vector::avx512)
            s = fm::output_dac_avx512(left, right, out, n, dac_rounding_);
        else if (vector_ == fm::Vector::avx2)
            s = fm::output_dac_avx2(left, right, out, n, dac_rounding_);
#endif
        for (; s < n; ++s) {
            int32_t l = std::clamp(left[s], -32768, 32767), r = std::clamp(right[s], -32768, 32767);
            if (dac_rounding_) {
                l = fm::float_dac(l);
                r = fm::float_dac(r);
            }
            out[2 * s] = l;
            out[2 * s + 1] = r;
        }
        return;
    }
    case FmFamily::opn2:
    case FmFamily::opn2c: {
        const int32_t scale = family_ == FmFamily::opn2 ? fm::ym2612_scale : fm::ym3438_scale;
        for (size_t s = 0; s < n; ++s) {
            out[2 * s] = (left[s] + base_l) * scale;
            out[2 * s + 1] = (right[s] + base_r) * scale;
        }
        return;
    }
    }
}

int32_t FmEngine::float_dac(int32_t v) { return fm::float_dac(v); }

bool FmEngine::quiet() const {
    for (int c = 0; c < channels_; ++c)
        if (!ch_[c].dead()) return false;
    return !(opn2_ && dac_on_ && dac_data_ != 0x80);
}

int FmEngine::channel_count() const { return channels_; }

ChannelView FmEngine::channel(int ch) const {
    ChannelView v;
    if (ch < 0 || ch >= channels_) return v;
    const fm::Channel& c = ch_[ch];
    v.kind = (opn2_ && ch == 5 && dac_on_) ? ChannelView::dac : ChannelView::fm;
    v.pan = stereo_ ? static_cast<uint8_t>((c.left ? 2 : 0) | (c.right ? 1 : 0)) : 3;
    for (const fm::Operator& o : c.op) v.keyed = v.keyed || o.key;
    uint32_t tl = 127;
    for (int i = 0; i < 4; ++i)
        if ((carrier_mask[c.algorithm] >> i) & 1) tl = std::min<uint32_t>(tl, c.op[i].tl);
    v.volume = static_cast<uint8_t>(127 - tl);
    if (v.kind == ChannelView::dac) {
        v.volume = 127;
        v.keyed = true;
    }
    if (c.fnum != 0) {
        const double hz = c.fnum * std::ldexp(rate_, c.block - 21);
        const double key = 69 + 12 * std::log2(hz / 440.0);
        v.key = static_cast<uint8_t>(std::clamp<long>(std::lround(key), 0, 127));
    }
    return v;
}

uint8_t FmEngine::status() const { return status_; }

FmOperatorView FmEngine::operator_view(int ch, int op) const {
    FmOperatorView v;
    if (ch < 0 || ch >= channels_ || op < 0 || op > 3) return v;
    const fm::Operator& o = ch_[ch].op[op];
    v.attenuation = o.att;
    v.level = static_cast<uint16_t>(std::min<uint32_t>(o.env, fm::att_max));
    v.step = o.step;
    v.state = o.state;
    for (int i = 0; i < 4; ++i) v.rate[i] = o.rate[i];
    v.keyed = o.key;
    return v;
}

}  // namespace kws::chips
