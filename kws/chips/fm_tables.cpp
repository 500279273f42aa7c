// The OPN family's fixed tables, the ROMs computed from the formulas that reproduce them.
#include "kws/chips/fm_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kws::chips::fm {

namespace {

Tables make_tables() {
    Tables t{};
    // The quarter-wave log-sine ROM: -log2(sin) in 1/256 units (4.8 fixed point), 256 entries.
    uint16_t logsin[256];
    for (int i = 0; i < 256; ++i)
        logsin[i] = static_cast<uint16_t>(std::lround(-std::log2(std::sin((i + 0.5) * std::numbers::pi / 512)) * 256));
    for (uint32_t p = 0; p < 1024; ++p) {
        const uint32_t q = (p & 0x100) ? (~p & 0xFF) : (p & 0xFF);
        t.sine[p] = static_cast<uint16_t>(logsin[q] | ((p & 0x200) ? 0x2000 : 0));
    }
    // The exponent ROM: 10-bit mantissas of 2^(x/256) - 1; the leading 1 is implied.
    uint16_t expo[256];
    for (int i = 0; i < 256; ++i) expo[i] = static_cast<uint16_t>(std::lround((std::exp2(i / 256.0) - 1) * 1024));
    for (uint32_t a = 0; a < 16384; ++a) {
        const uint32_t level = a & 0x1FFF;
        const uint32_t mantissa = (expo[(level & 0xFF) ^ 0xFF] | 0x400u) << 2;
        const int32_t mag = static_cast<int32_t>(mantissa >> (level >> 8));
        t.out[a] = static_cast<int16_t>((a & 0x2000) ? -mag : mag);
    }
    return t;
}

std::vector<int16_t> make_volume_rows() {
    const Tables& t = tables();
    std::vector<int16_t> rows((att_max + 1) * 1024 + 2);
    for (uint32_t v = 0; v <= att_max; ++v)
        for (uint32_t p = 0; p < 1024; ++p) rows[v * 1024 + p] = t.out[t.sine[p] + 4 * v];
    return rows;
}

// The chip's PM adders: F-number bits 4-10 are shifted right by these two amounts (7 leaves a
// term out: the value has 7 bits) and added, at each PM step 0-7, for PMS 1-5 (6 and 7 double
// and quadruple PMS 5); measured from the chip.
constexpr uint8_t pm_shift[5][8][2] = {
    {{7, 7}, {7, 7}, {7, 7}, {7, 7}, {7, 2}, {7, 2}, {7, 2}, {7, 2}},
    {{7, 7}, {7, 7}, {7, 7}, {7, 2}, {7, 2}, {7, 2}, {1, 7}, {1, 7}},
    {{7, 7}, {7, 7}, {7, 2}, {7, 2}, {1, 7}, {1, 7}, {1, 2}, {1, 2}},
    {{7, 7}, {7, 7}, {7, 2}, {1, 7}, {1, 7}, {1, 7}, {1, 2}, {0, 7}},
    {{7, 7}, {7, 7}, {1, 7}, {1, 2}, {0, 7}, {0, 7}, {0, 2}, {0, 1}},
};

}  // namespace

const Tables& tables() {
    static const Tables t = make_tables();
    return t;
}

const int16_t* volume_rows() {
    static const std::vector<int16_t> rows = make_volume_rows();
    return rows.data();
}

uint32_t silent_volume() {
    static const uint32_t level = [] {
        const int16_t* rows = volume_rows();
        uint32_t v = att_max + 1;
        while (v > 0 && std::all_of(rows + (v - 1) * 1024, rows + v * 1024, [](int16_t x) { return x == 0; })) --v;
        return v;
    }();
    return level;
}

// The datasheet's detune table (FD 1-3 by key code; FD 0 is none).
const uint8_t detune_table[32][4] = {
    {0, 0, 1, 2},   {0, 0, 1, 2},   {0, 0, 1, 2},   {0, 0, 1, 2},   {0, 1, 2, 2},   {0, 1, 2, 3},   {0, 1, 2, 3},
    {0, 1, 2, 3},   {0, 1, 2, 4},   {0, 1, 3, 4},   {0, 1, 3, 4},   {0, 1, 3, 5},   {0, 2, 4, 5},   {0, 2, 4, 6},
    {0, 2, 4, 6},   {0, 2, 5, 7},   {0, 2, 5, 8},   {0, 3, 6, 8},   {0, 3, 6, 9},   {0, 3, 7, 10},  {0, 4, 8, 11},
    {0, 4, 8, 12},  {0, 4, 9, 13},  {0, 5, 10, 14}, {0, 5, 11, 16}, {0, 6, 12, 17}, {0, 6, 13, 19}, {0, 7, 14, 20},
    {0, 8, 16, 22}, {0, 8, 16, 22}, {0, 8, 16, 22}, {0, 8, 16, 22},
};

const uint8_t lfo_period[8] = {108, 77, 71, 67, 62, 44, 8, 5};

int32_t pm_offset(uint32_t fnum, uint32_t pms, int32_t pm_step) {
    if (pms == 0 || pm_step == 0) return 0;
    const uint32_t f7 = (fnum >> 4) & 0x7F;
    const uint32_t mag = static_cast<uint32_t>(pm_step < 0 ? -pm_step : pm_step) & 7;
    const uint8_t* s = pm_shift[(pms > 5 ? 5 : pms) - 1][mag];
    int32_t adj = static_cast<int32_t>((f7 >> s[0]) + (f7 >> s[1]));
    if (pms > 5) adj <<= pms - 5;
    adj >>= 2;
    return pm_step < 0 ? -adj : adj;
}

}  // namespace kws::chips::fm
