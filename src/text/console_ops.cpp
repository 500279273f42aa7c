// Console operations: escape sequences, the bell, repeated characters and right-aligned numbers.
#include "src/text/console_ops.h"

#include <cstring>

#include "machine/api/dos.h"
#include "src/text/digits.h"

namespace {

void put_bytes(const char* bytes, size_t n) { dos::console_write(bytes, n); }

// Two decimal digits of a code 0-99, as the template's digit bytes.
void two_digits(char* out, int value) {
    unsigned v = static_cast<unsigned>(value) % 100u;
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

void clear_screen() { put_bytes("\x1B[2J", 4); }

void show_cursor(int flag) { put_bytes(flag ? "\x1B[>5l" : "\x1B[>5h", 5); }

void show_key_line(int flag) { put_bytes(flag ? "\x1B[>1l" : "\x1B[>1h", 5); }

void graphic_chars(int flag) { put_bytes(flag ? "\x1B)3" : "\x1B)0", 3); }

void set_attribute(int code) {
    char sequence[] = "\x1B[30m";
    two_digits(sequence + 2, code);
    put_bytes(sequence, 5);
}

void move_to(int column, int row) {
    char sequence[] = "\x1B[00;00H";
    two_digits(sequence + 2, row);
    two_digits(sequence + 5, column);
    put_bytes(sequence, 8);
}

void beep() { put_bytes("\x07", 1); }

void put_string(const char* text) { put_bytes(text, std::strlen(text)); }

void put_repeat(char ch, int count) {
    char run[80];
    std::memset(run, ch, sizeof run);
    while (count > 0) {
        int n = count < static_cast<int>(sizeof run) ? count : static_cast<int>(sizeof run);
        put_bytes(run, static_cast<size_t>(n));
        count -= n;
    }
}

void put_number(uint32_t value, int width, char fill) {
    char field[12];
    if (width < 1) width = 1;
    if (width > 11) width = 11;
    format_digits(field, value, width, fill);
    put_bytes(field, static_cast<size_t>(width));
}

void begin_text_screen() {
    graphic_chars(0);
    show_cursor(0);
    show_key_line(0);
}

void end_text_screen() {
    set_attribute(37);
    graphic_chars(0);
    show_cursor(1);
    show_key_line(1);
}
