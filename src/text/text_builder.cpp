// The text builder: one write position into a caller's buffer, for fixed-width lines and names.
#include <cstring>

#include "src/text/console_ops.h"
#include "src/text/digits.h"

namespace {

char* build_position = nullptr;

bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

}  // namespace

void build_start(char* buffer) { build_position = buffer; }

void build_char(char byte) { *build_position++ = byte; }

void build_string(const char* text) {
    size_t n = std::strlen(text);
    std::memcpy(build_position, text, n);
    build_position += n;
}

// Cuts at character boundaries: a two-byte character that would not fit whole leaves its
// position blank, and a lead byte without a valid trail byte never reaches the console alone.
void build_field(const char* text, int width) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    int written = 0;
    while (written < width && *p != 0) {
        uint8_t b = *p;
        if (!is_lead(b)) {
            build_position[written++] = static_cast<char>(b);
            ++p;
        } else if (!is_trail(p[1])) {
            build_position[written++] = ' ';
            ++p;
        } else if (written + 2 > width) {
            break;
        } else {
            build_position[written++] = static_cast<char>(b);
            build_position[written++] = static_cast<char>(p[1]);
            p += 2;
        }
    }
    while (written < width) build_position[written++] = ' ';
    build_position += width > 0 ? width : 0;
}

void build_number(uint32_t value, int width, char fill) {
    if (width < 1) return;
    format_digits(build_position, value, width, fill);
    build_position += width;
}
