// How many columns a terminal draws a character in, and narrow stand-ins for the wide ones.
#include "host/terminal/terminal_width.h"

namespace host {
namespace {

struct Range {
    char32_t first, last;
};

// The East Asian Wide and Fullwidth blocks; every CP932 character outside them is narrow.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
};

struct StandIn {
    char32_t wide, narrow;
};

constexpr StandIn kStandIns[] = {
    {0x5186, 0x00A5},  // 円 ¥
    {0x5E74, 'Y'},     // 年
    {0x6708, 'M'},     // 月
    {0x65E5, 'D'},     // 日
    {0x6642, 'h'},     // 時
    {0x5206, 'm'},     // 分
    {0x79D2, 's'},     // 秒
    {0x3014, '['},    {0x3015, ']'},    {0x3008, '<'},    {0x3009, '>'},
    {0x300A, 0x00AB}, {0x300B, 0x00BB}, {0x300E, '['},    {0x300F, ']'},
};

}  // namespace

int terminal_columns(char32_t cp) {
    if (cp < kWide[0].first) return 1;
    for (const Range& r : kWide)
        if (cp >= r.first && cp <= r.last) return 2;
    return 1;
}

char32_t narrow_stand_in(char32_t cp) {
    for (const StandIn& s : kStandIns)
        if (s.wide == cp) return s.narrow;
    return ' ';
}

}  // namespace host
