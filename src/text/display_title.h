// A title as the screen shows it: control bytes become blanks, the stored title stays unchanged.
#pragma once
#include <cstddef>

// Copies `title` into `out` (room for `size` bytes, NUL included), blanking control bytes and
// DEL, which would otherwise move the cursor, start an escape sequence or take no cell at all.
inline void display_title(const char* title, char* out, size_t size) {
    size_t i = 0;
    for (; i + 1 < size && title[i] != 0; ++i) {
        unsigned char b = static_cast<unsigned char>(title[i]);
        out[i] = b < 0x20 || b == 0x7F ? ' ' : title[i];
    }
    if (size > 0) out[i] = 0;
}
