// One OPN channel's state (four operators, their envelopes and phases) and the envelope's rules.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kws/chips/fm_tables.h"

namespace kws::chips::fm {

enum EgState : uint8_t { attack = 0, decay = 1, sustain = 2, release = 3 };

struct Operator {
    // Registers.
    uint8_t dt = 0, mul = 0, tl = 0, ks = 0, ar = 0, dr = 0, sr = 0, sl = 0, rr = 0, ssg = 0;
    bool am = false;
    // The frequency this operator runs at (the channel's, or its own in channel 3 mode).
    uint16_t fnum = 0;
    uint8_t block = 0;
    uint8_t keycode = 0;
    // Derived from the registers.
    uint8_t rate[4] = {};  // effective rate of each envelope state, key scaling included
    uint16_t sustain = 0;  // the sustain level as an attenuation
    uint16_t am_mask = 0;  // FFFFh when AM is enabled
    uint32_t step = 0;     // phase step at PM step `pm`
    int8_t pm = 0;
    // Running state.
    uint32_t phase = 0;      // 20 bits
    uint16_t att = att_max;  // envelope attenuation, 10 bits
    uint16_t env = att_max;  // what the envelope hands the operator: SSG inversion and TL applied
    EgState state = release;
    bool key = false;       // the key the envelope saw last (register or CSM)
    bool key_reg = false;   // the key bit of register 28h
    bool inverted = false;  // SSG-EG output inversion

    bool ssg_on() const { return ssg & 8; }
    bool dead() const { return state == release && att >= att_max && !key; }
    void update_env() {
        const uint32_t a = inverted ? ((0x200u - att) & 0x3FF) : att;
        env = static_cast<uint16_t>(a + (static_cast<uint32_t>(tl) << 3));
    }
};

struct Channel {
    Operator op[4];  // operators 1-4 (register offsets 0, 8, 4, Ch)
    uint16_t fnum = 0;
    uint8_t block = 0;
    uint8_t algorithm = 0, feedback = 0, ams = 0, pms = 0;
    bool left = true, right = true;
    bool has_ssg = false;  // some operator has SSG-EG on
    int32_t fb[2] = {};    // operator 1's last two outputs

    bool dead() const {
        return op[0].dead() && op[1].dead() && op[2].dead() && op[3].dead() && fb[0] == 0 && fb[1] == 0;
    }
};

// Every operator at or under volume `silent` (see silent_volume()) with an envelope that cannot
// come back up before a register write: the channel gives 0 throughout a run.
inline bool silent(const Channel& c, uint32_t silent) {
    for (const Operator& o : c.op)
        if (o.state == attack || o.ssg_on() || o.env < silent) return false;
    return true;
}

// The phase step of an operator at PMS `pms` and PM step `pm`: F-number (PM applied, 12 bits)
// shifted by the block, the detune added (17 bits), times the multiple (0 = 1/2).
inline uint32_t phase_step(const Operator& o, uint32_t pms, int32_t pm) {
    int32_t f = static_cast<int32_t>(o.fnum) << 1;
    if (pms) f = (f + pm_offset(o.fnum, pms, pm)) & 0xFFF;
    uint32_t s = (static_cast<uint32_t>(f) << o.block) >> 2;
    const int32_t dt = detune_table[o.keycode][o.dt & 3];
    s = (s + static_cast<uint32_t>((o.dt & 4) ? -dt : dt)) & 0x1FFFF;
    return ((s * (o.mul ? 2u * o.mul : 1u)) >> 1) & 0xFFFFF;
}

// Effective rate from a register rate scaled to 6 bits (`raw`, 0 = stopped) and the key scaling.
inline uint8_t effective_rate(uint32_t raw, uint32_t ksr) {
    if (raw == 0) return 0;
    const uint32_t r = raw + ksr;
    return static_cast<uint8_t>(r > 63 ? 63 : r);
}

// The envelope's state changes that follow from its attenuation: attack ends at 0, decay at the
// sustain level. The chip checks them at every envelope update; taking them as soon as the
// attenuation or the level changes gives the same updates and lets a run see ahead.
inline void settle(Operator& o) {
    if (o.state == attack && o.att == 0) o.state = decay;
    if (o.state == decay && o.att >= o.sustain) o.state = sustain;
}

inline void start_attack(Operator& o, bool restart) {
    if (o.state == attack) return;
    o.state = attack;
    if (!restart) {
        if (o.ssg_on()) o.inverted = (o.ssg & 4) != 0;
        o.phase = 0;
    }
    if (o.rate[attack] >= 62) o.att = 0;
    settle(o);
}

inline void start_release(Operator& o) {
    if (o.state == release) return;
    o.state = release;
    // An inverted SSG-EG envelope releases from the level it shows.
    if (o.ssg_on() && o.inverted) {
        o.att = static_cast<uint16_t>((0x200u - o.att) & 0x3FF);
        o.inverted = false;
    }
}

// Applies the key an operator sees now; only a change starts an attack or a release.
inline void set_key(Operator& o, bool key) {
    if (key == o.key) return;
    o.key = key;
    if (key)
        start_attack(o, false);
    else
        start_release(o);
    o.update_env();
}

// The SSG-EG's work once the attenuation reaches 200h: repeat, alternate or hold; a released
// envelope just drops to the floor.
inline void ssg_clock(Operator& o) {
    if (!(o.att & 0x200)) return;
    const uint32_t mode = o.ssg & 7;
    if (o.state == release) {
        o.att = att_max;
    } else if (mode & 1) {
        // Hold: the end level is loud for shapes 3 and 5 (inverted hold), silent for 1 and 7.
        o.inverted = ((mode >> 2) ^ (mode >> 1)) & 1;
        if (o.state != attack) o.att = o.inverted ? 0x200 : att_max;
    } else {
        if (mode & 2) o.inverted = !o.inverted;
        if (o.state == decay || o.state == sustain) start_attack(o, true);
        if (!(mode & 2)) o.phase = 0;
    }
    settle(o);
    o.update_env();
}

// The envelope updates at the counts whose low bits under this mask are zero (the 12-bit
// counter steps every 3 samples); all ones when it cannot change.
inline uint32_t eg_mask(const Operator& o) {
    const uint32_t rate = o.rate[o.state];
    if (rate < 2 || (o.state != attack && o.att >= att_max)) return 0xFFF;
    const uint32_t shift = rate >> 2;
    return shift < 11 ? (1u << (11 - shift)) - 1 : 0;
}

// One envelope update at global envelope count `count`.
inline void eg_clock(Operator& o, uint32_t count) {
    const uint32_t rate = o.rate[o.state];
    const uint32_t shift = rate >> 2;
    uint32_t pos;
    if (shift < 11) {
        if (count & ((1u << (11 - shift)) - 1)) return;
        pos = count >> (11 - shift);
    } else {
        pos = count;
    }
    const uint32_t inc = eg_increment(rate, pos & 7);
    if (inc == 0) return;
    int32_t a = o.att;
    if (o.state == attack) {
        if (rate < 62) a += (~a * static_cast<int32_t>(inc)) >> 4;
    } else if (!o.ssg_on()) {
        a += static_cast<int32_t>(inc);
    } else if (a < 0x200) {
        a += 4 * static_cast<int32_t>(inc);
    }
    if (a > static_cast<int32_t>(att_max)) a = att_max;
    o.att = static_cast<uint16_t>(a);
    settle(o);
    o.update_env();
}

}  // namespace kws::chips::fm
