// The OPN family's fixed tables: log-sine and exponent ROMs, detune, envelope steps, LFO PM shifts.
#pragma once
#include <cstdint>

namespace kws::chips::fm {

// Attenuation units: the envelope's 10 bits are 0.09375 dB (1/64 of 6 dB); the log-sine ROM's
// are 4 times finer, so an envelope value is shifted left 2 before it is added to a sine value.
constexpr uint32_t att_max = 0x3FF;

struct Tables {
    // Log-sine of a 10-bit phase (at most 2137), with the half-wave's sign in bit 13 (2000h =
    // negative), so that adding a volume (at most 4092) leaves the sign where it is.
    uint16_t sine[1024];
    // An operator's 14-bit output for a combined attenuation of 13 bits and the sign in bit 13:
    // the exponent ROM's value shifted down by the attenuation's whole part, negated for 2000h.
    int16_t out[16384];
};

const Tables& tables();

// The two lookups of an operator in one: row v holds out[sine[p] + 4 v] for the 1024 phases p, for the
// volumes v up to att_max, with two entries past the last row so that a 32-bit read of any entry stays inside.
const int16_t* volume_rows();

// The lowest volume (attenuation, 0-att_max) from which every row of volume_rows() is all zeros:
// an operator there outputs 0 whatever its phase and modulation.
uint32_t silent_volume();

// The datasheet's detune table: phase-step offset for key code 0-31 and detune 1-3.
extern const uint8_t detune_table[32][4];

namespace detail {
// Envelope step patterns (measured): which of the 8 updates of a cycle add 1, for the rate's
// low two bits, below rate 48; from 48 on every update adds, 1, 2, 4 or 8 in these patterns.
constexpr uint8_t eg_low[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
constexpr uint8_t eg_high[4][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2}, {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2}};

struct EgIncrements {
    uint8_t inc[64][8];
};

constexpr EgIncrements make_eg_increments() {
    EgIncrements t{};
    for (uint32_t rate = 0; rate < 64; ++rate)
        for (uint32_t step = 0; step < 8; ++step)
            t.inc[rate][step] = rate < 2    ? 0
                                : rate < 4  ? eg_low[0][step]
                                : rate < 48 ? eg_low[rate & 3][step]
                                : rate < 60 ? static_cast<uint8_t>(eg_high[rate & 3][step] << ((rate - 48) >> 2))
                                            : 8;
    return t;
}

inline constexpr EgIncrements eg_increments = make_eg_increments();
}  // namespace detail

// Attenuation change of an envelope update for effective rate 0-63 at step 0-7 of its cycle.
inline uint32_t eg_increment(uint32_t rate, uint32_t step) { return detail::eg_increments.inc[rate & 63][step & 7]; }

// The LFO PM offset (in 12-bit F-number units) of 11-bit F-number `fnum` at PMS 1-7 and the
// signed PM step -7..7.
int32_t pm_offset(uint32_t fnum, uint32_t pms, int32_t pm_step);

// The LFO divider's count for rate 0-7, the samples of one of the LFO's 128 steps, as the die
// counts them: 4.01 Hz to 86.7 Hz at 55.5 kHz (the datasheet lists 3.98 Hz to 72.2 Hz).
extern const uint8_t lfo_period[8];

// The key code (0-31) of block 0-7 and 11-bit F-number: block, then F-number bit 10 and the
// rounding of bits 9-7.
inline uint32_t key_code(uint32_t block, uint32_t fnum) {
    const uint32_t f11 = (fnum >> 10) & 1, f10 = (fnum >> 9) & 1, f9 = (fnum >> 8) & 1, f8 = (fnum >> 7) & 1;
    const uint32_t n3 = (f11 & (f10 | f9 | f8)) | ((f11 ^ 1) & f10 & f9 & f8);
    return block << 2 | f11 << 1 | n3;
}

}  // namespace kws::chips::fm
