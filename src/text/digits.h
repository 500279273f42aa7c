// The digit rule shared by put_number and build_number.
#pragma once
#include <cstdint>

// Writes exactly `width` bytes: the units digit always, then further digits while the running
// quotient is above 0, `fill` elsewhere; a longer value keeps only its last `width` digits.
inline void format_digits(char* out, uint32_t value, int width, char fill) {
    if (width < 1) return;
    out[width - 1] = static_cast<char>('0' + value % 10);
    for (int i = width - 2; i >= 0; --i) {
        value /= 10;
        out[i] = value > 0 ? static_cast<char>('0' + value % 10) : fill;
    }
}
