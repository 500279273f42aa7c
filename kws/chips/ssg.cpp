// The SSG: tone, noise and envelope counters stepped in runs between output changes, DAC curves, the mix.
#include "kws/chips/ssg.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kws::chips {

namespace {

constexpr uint32_t default_clock = 1996800;  // the OPNA's SSG at 7.9872 MHz
constexpr uint32_t default_rate = 44100;
constexpr uint64_t never = std::numeric_limits<uint64_t>::max();
constexpr uint32_t lfsr_period = 131071;  // the 17-bit register runs through every state but 0

// AY-3-8910 output B into 983 ohm, volts, per fixed volume 0-15 (measured by Couriersud, 2014).
constexpr double ay_volts[16] = {0.0000, 0.0106, 0.0150, 0.0222, 0.0320, 0.0466, 0.0665, 0.1039,
                                 0.1237, 0.1986, 0.2803, 0.3548, 0.4702, 0.6030, 0.7530, 0.9250};
// YM2149 levels per fixed volume 0-15, 15 = 1 (measured on an Atari Mega ST, Alive 9).
constexpr double ym_levels[16] = {0.000, 0.005, 0.008, 0.012, 0.018, 0.024, 0.036, 0.048,
                                  0.069, 0.095, 0.139, 0.191, 0.287, 0.407, 0.648, 1.000};
// AY-3-8910 register widths; it reads the missing bits as 0.
constexpr uint8_t ay_read_mask[16] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                      0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};

struct DacTables {
    int32_t ay[32];
    int32_t ym[32];
    DacTables() {
        for (int v = 0; v < 16; ++v)
            ay[2 * v] = ay[2 * v + 1] = static_cast<int32_t>(std::lround(Ssg::full_scale * ay_volts[v] / ay_volts[15]));
        // A fixed volume v is envelope level 2v + 1; the even levels between lie half a step away in dB.
        double ym_norm[32] = {};
        for (int v = 0; v < 16; ++v) ym_norm[2 * v + 1] = ym_levels[v];
        ym_norm[2] = ym_levels[1] * std::sqrt(ym_levels[1] / ym_levels[2]);
        for (int v = 2; v < 16; ++v) ym_norm[2 * v] = std::sqrt(ym_levels[v - 1] * ym_levels[v]);
        for (int l = 0; l < 32; ++l) ym[l] = static_cast<int32_t>(std::lround(Ssg::full_scale * ym_norm[l]));
    }
};

const DacTables& dac_tables() {
    static const DacTables tables;
    return tables;
}

uint32_t tone_period(const std::array<uint8_t, 16>& regs, int ch) {
    const uint32_t p = regs[static_cast<size_t>(2 * ch)] | (regs[static_cast<size_t>(2 * ch + 1)] & 0x0Fu) << 8;
    return std::max<uint32_t>(1, p);
}

}  // namespace

Ssg::Ssg(Kind kind, uint32_t clock, uint32_t out_rate) : kind_(kind) {
    dac_ = kind_ == Kind::ay8910 ? dac_tables().ay : dac_tables().ym;
    set_rates(clock, out_rate);
    reset();
}

int32_t Ssg::dac_output(Kind kind, int level) {
    const int l = std::clamp(level, 0, 31);
    return kind == Kind::ay8910 ? dac_tables().ay[l] : dac_tables().ym[l];
}

void Ssg::set_rates(uint32_t clock, uint32_t out_rate) {
    clock_ = clock ? clock : default_clock;
    out_rate_ = out_rate ? out_rate : default_rate;
    const uint64_t old_tick = tick_u_;
    // In units of 1 / (clock * out_rate) s a clock period is out_rate units, an output period clock units.
    tick_u_ = 8ull * out_rate_;
    sample_u_ = clock_;
    near_ticks_ = 2 * sample_u_ / tick_u_;
    if (old_tick)
        phase_ = std::min(tick_u_ - 1, static_cast<uint64_t>(static_cast<double>(phase_) / old_tick * tick_u_));
}

void Ssg::reset() {
    regs_.fill(0);
    now_ = 0;
    phase_ = 0;
    for (auto& t : tone_) t = Counter{};
    tone_out_.fill(false);
    noise_ = Counter{2, 2};
    lfsr_ = 1;
    env_ = Envelope{};
    env_.counter.period = env_.counter.next = kind_ == Kind::ay8910 ? 2 : 1;
    last_sample_ = 0;
    update();
}

uint64_t Ssg::catch_up(Counter& c, uint64_t now) {
    if (c.next > now) return 0;
    const uint64_t n = (now - c.next) / c.period + 1;
    c.next += n * c.period;
    return n;
}

void Ssg::set_period(Counter& c, uint32_t period, uint64_t now) {
    // The counter compares "ticks since the last event >= period": a shorter period than the count so far
    // fires on the next tick.
    const uint64_t last = c.next - c.period;
    c.period = period;
    c.next = std::max(now + 1, last + period);
}

void Ssg::shift_noise(uint64_t shifts) {
    // A 17-bit shift register, shifted right, fed bit 0 XOR bit 3; bit 0 is the output. Up to 14 shifts
    // read only bits that were there before, so they go at once.
    auto n = static_cast<uint32_t>(shifts % lfsr_period);
    while (n) {
        const uint32_t m = std::min<uint32_t>(n, 14);
        const uint32_t feed = (lfsr_ ^ (lfsr_ >> 3)) & ((1u << m) - 1);
        lfsr_ = (lfsr_ >> m) | feed << (17 - m);
        n -= m;
    }
}

void Ssg::step_envelope(uint64_t steps) {
    if (env_.holding || steps == 0) return;
    const uint64_t n = kind_ == Kind::ay8910 ? 16 : 32;
    const uint64_t total = env_.pos + steps;
    if (total < n) {
        env_.pos = static_cast<uint8_t>(total);
        return;
    }
    const uint8_t shape = regs_[13];
    const bool cont = shape & 8, alternate = shape & 2, hold = shape & 1;
    if (!cont) {
        env_.holding = true;
        env_.hold_level = 0;
    } else if (hold) {
        env_.holding = true;
        env_.hold_level = static_cast<uint8_t>(env_.attack != alternate ? n - 1 : 0);
    } else {
        if (alternate && ((total / n) & 1)) env_.attack = !env_.attack;
        env_.pos = static_cast<uint8_t>(total % n);
    }
}

void Ssg::sync() {
    for (size_t ch = 0; ch < 3; ++ch)
        if (catch_up(tone_[ch], now_) & 1) tone_out_[ch] = !tone_out_[ch];
    shift_noise(catch_up(noise_, now_));
    step_envelope(catch_up(env_.counter, now_));
}

uint8_t Ssg::envelope_level() const {
    if (env_.holding) return env_.hold_level;
    const uint8_t top = kind_ == Kind::ay8910 ? 15 : 31;
    return env_.attack ? env_.pos : static_cast<uint8_t>(top - env_.pos);
}

uint8_t Ssg::dac_index(int ch) const {
    const uint8_t v = regs_[static_cast<size_t>(8 + ch)];
    if (!(v & 0x10)) return static_cast<uint8_t>(2 * (v & 0x0F) + 1);
    const uint8_t e = envelope_level();
    return kind_ == Kind::ay8910 ? static_cast<uint8_t>(2 * e + 1) : e;
}

void Ssg::update() {
    const uint8_t mixer = regs_[7];
    int32_t level = 0;
    uint64_t horizon = never;
    bool noise_matters = false, env_matters = false;
    for (int ch = 0; ch < 3; ++ch) {
        const int32_t amp = dac_[dac_index(ch)];
        const bool tone_off = mixer >> ch & 1, noise_off = mixer >> (3 + ch) & 1;
        const bool env_moves = (regs_[static_cast<size_t>(8 + ch)] & 0x10) && !env_.holding;
        if ((tone_out_[static_cast<size_t>(ch)] || tone_off) && ((lfsr_ & 1) || noise_off)) level += amp;
        if (amp == 0 && !env_moves) continue;
        if (!tone_off) horizon = std::min(horizon, tone_[static_cast<size_t>(ch)].next);
        noise_matters |= !noise_off;
        env_matters |= env_moves;
    }
    if (noise_matters) horizon = std::min(horizon, noise_.next);
    if (env_matters) horizon = std::min(horizon, env_.counter.next);
    level_ = level;
    horizon_ = horizon;
}

void Ssg::write(uint8_t reg, uint8_t value) {
    if (reg > 15) return;
    sync();
    regs_[reg] = value;
    switch (reg) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: set_period(tone_[reg / 2u], tone_period(regs_, reg / 2), now_); break;
    case 6: set_period(noise_, 2 * std::max(1, value & 0x1F), now_); break;
    case 11:
    case 12: {
        const uint32_t ep = std::max<uint32_t>(1, regs_[11] | regs_[12] << 8);
        set_period(env_.counter, kind_ == Kind::ay8910 ? 2 * ep : ep, now_);
        break;
    }
    case 13:
        env_.counter.next = now_ + env_.counter.period;
        env_.pos = 0;
        env_.attack = value & 4;
        env_.holding = false;
        break;
    default: break;
    }
    update();
}

uint8_t Ssg::read(uint8_t reg) const {
    if (reg > 15) return 0;
    return kind_ == Kind::ay8910 ? regs_[reg] & ay_read_mask[reg] : regs_[reg];
}

size_t Ssg::skip_constant(int32_t* out, size_t n) {
    // A sample keeps level_ when it ends before the horizon: phase_ + (j + 1) * sample_u_ < (horizon_ - now_) *
    // tick_u_. Those samples go at once, the counters left to catch up at the next sync().
    if (horizon_ - now_ <= near_ticks_) return 0;
    const size_t m = std::min<size_t>(n, size_t{1} << 24);
    const unsigned __int128 room = static_cast<unsigned __int128>(horizon_ - now_) * tick_u_;
    if (room <= phase_ + 2 * sample_u_) return 0;
    const unsigned __int128 free_units = room - phase_ - 1;
    const uint64_t span = m * sample_u_;
    const size_t k = free_units >= span ? m : static_cast<size_t>(static_cast<uint64_t>(free_units) / sample_u_);
    std::fill_n(out, k, level_);
    const uint64_t units = phase_ + k * sample_u_;
    now_ += units / tick_u_;
    phase_ = units % tick_u_;
    return k;
}

template <bool by_tick>
void Ssg::run(int32_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if constexpr (!by_tick) {
            i += skip_constant(out + i, n - i);
            if (i == n) break;
        }
        uint64_t rem = sample_u_;
        int64_t acc = 0;
        bool constant = true;
        for (;;) {
            const uint64_t reach = (phase_ + rem) / tick_u_;  // tick boundaries up to the sample's end
            const uint64_t target = by_tick ? now_ + 1 : horizon_;
            if (target - now_ > reach) {
                acc += static_cast<int64_t>(level_) * static_cast<int64_t>(rem);
                now_ += reach;
                phase_ = phase_ + rem - reach * tick_u_;
                break;
            }
            const uint64_t d = (target - now_) * tick_u_ - phase_;
            acc += static_cast<int64_t>(level_) * static_cast<int64_t>(d);
            rem -= d;
            now_ = target;
            phase_ = 0;
            sync();
            update();
            constant = false;
        }
        const int64_t s = static_cast<int64_t>(sample_u_);
        out[i] = constant ? level_ : static_cast<int32_t>((acc + s / 2) / s);
    }
    if (n) last_sample_ = out[n - 1];
    sync();
}

void Ssg::generate(int32_t* out, size_t n) { run<false>(out, n); }

void Ssg::generate_by_tick(int32_t* out, size_t n) { run<true>(out, n); }

void Ssg::skip_quiet(size_t n) {
    // A quiet chip has no horizon: the runs write level_ throughout and only time moves.
    const unsigned __int128 units = phase_ + static_cast<unsigned __int128>(n) * sample_u_;
    now_ += static_cast<uint64_t>(units / tick_u_);
    phase_ = static_cast<uint64_t>(units % tick_u_);
    if (n) last_sample_ = level_;
    sync();
}

bool Ssg::quiet() const {
    const uint8_t mixer = regs_[7];
    for (int ch = 0; ch < 3; ++ch) {
        const bool env_moves = (regs_[static_cast<size_t>(8 + ch)] & 0x10) && !env_.holding;
        if (dac_[dac_index(ch)] == 0 && !env_moves) continue;
        const bool tone_off = mixer >> ch & 1, noise_off = mixer >> (3 + ch) & 1;
        if (!tone_off || !noise_off || env_moves) return false;
    }
    return last_sample_ == level_;
}

ChannelView Ssg::channel(int i) const {
    ChannelView v;
    v.kind = ChannelView::ssg;
    if (i < 0 || i > 2) return v;
    const uint8_t mixer = regs_[7];
    const bool tone_off = mixer >> i & 1, noise_off = mixer >> (3 + i) & 1;
    const uint8_t vol = regs_[static_cast<size_t>(8 + i)];
    const bool uses_env = vol & 0x10;
    const bool env_moves = uses_env && !env_.holding;
    double hz = 0;
    if (!tone_off) {
        hz = clock_ / (16.0 * tone_period(regs_, i));
    } else if (env_moves && (regs_[13] & 0x09) == 0x08) {
        // A repeating envelope on its own is the waveform: a saw, or a triangle of two segments.
        const uint32_t ep = std::max<uint32_t>(1, regs_[11] | regs_[12] << 8);
        hz = clock_ / (256.0 * ep) / ((regs_[13] & 2) ? 2 : 1);
    }
    if (hz > 0) {
        const long key = std::lround(69 + 12 * std::log2(hz / 440.0));
        if (key >= 0 && key <= 127) v.key = static_cast<uint8_t>(key);
    }
    if (uses_env) {
        const int top = kind_ == Kind::ay8910 ? 15 : 31;
        v.volume = static_cast<uint8_t>((envelope_level() * 127 + top / 2) / top);
    } else {
        v.volume = static_cast<uint8_t>(((vol & 0x0F) * 127 + 7) / 15);
    }
    const bool live = dac_[dac_index(i)] != 0 || env_moves;
    v.keyed = live && (!tone_off || !noise_off || env_moves);
    return v;
}

}  // namespace kws::chips
