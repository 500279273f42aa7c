// The resident palette program found through the DOS arena, tone arithmetic, the CRT BIOS extensions.
#include "src/graphics/palette_tone.h"

#include "machine/api/pc98.h"
#include "src/graphics/gfx_layer.h"

RegisterBlock ext_registers;

namespace {

constexpr char kSignature[9] = {'p', 'a', 'l', '9', '8', ' ', 'g', 'r', 'b'};
constexpr uint8_t kMore = 0x4D, kLast = 0x5A;

bool has_signature(uint16_t segment) {
    for (uint16_t i = 0; i < 9; ++i)
        if (peekb(segment, i) != static_cast<uint8_t>(kSignature[i])) return false;
    return true;
}

void ext_a_call(uint8_t sub_function) {
    ext_registers.ax = static_cast<uint16_t>(0x1800 | sub_function);
    ext_registers.bx = 0x5454;
    int86(0x18, ext_registers);
}

void ext_b_call(uint16_t ax) {
    ext_registers.ax = ax;
    ext_registers.bx = 0xC0A3;
    int86(0x18, ext_registers);
}

}  // namespace

uint16_t find_palette_resident() {
    RegisterBlock regs;
    regs.set_ah(0x52);
    int86(0x21, regs);
    uint16_t mcb = peekw(regs.es, static_cast<uint16_t>(regs.bx - 2));
    for (;;) {
        const uint32_t next = static_cast<uint32_t>(mcb) + peekw(mcb, 3) + 1;
        // a chain that runs past the top of memory or back on itself is as broken as a bad mark
        if (next > 0xFFFF) return 0;
        mcb = static_cast<uint16_t>(next);
        const uint8_t mark = peekb(mcb, 0);
        if (mark != kMore && mark != kLast) return 0;
        const uint16_t data = static_cast<uint16_t>(mcb + 1);
        if (peekw(mcb, 1) != 0 && has_signature(data)) return data;
        if (mark == kLast) return 0;
    }
}

float get_tone() {
    const uint16_t block = find_palette_resident();
    return block ? static_cast<float>(peekb(block, 0x0A)) : 0.0f;
}

void set_tone(float tone) {
    const uint16_t block = find_palette_resident();
    if (block) pokeb(block, 0x0A, static_cast<uint8_t>(static_cast<int>(tone)));
}

void get_toned_entry(int entry, int& red, int& green, int& blue) {
    red = green = blue = 0;
    const uint16_t block = find_palette_resident();
    if (!block) return;
    const float tone = static_cast<float>(peekb(block, 0x0A));
    if (tone == 0.0f) return;
    const float k = 100.0f / tone;  // kept in single precision: tone 70 and 10 give 6
    const uint16_t at = static_cast<uint16_t>(0x10 + 3 * entry);
    auto scaled = [&](uint16_t offset) {
        const int v = static_cast<int>(static_cast<double>(peekb(block, offset)) / static_cast<double>(k));
        return v > 15 ? 15 : v;
    };
    red = scaled(static_cast<uint16_t>(at + 1));
    green = scaled(at);
    blue = scaled(static_cast<uint16_t>(at + 2));
}

void apply_toned_palette() {
    for (int entry = 0; entry < 16; ++entry) {
        int red, green, blue;
        get_toned_entry(entry, red, green, blue);
        gfx_set_palette(entry, red, green, blue);
    }
}

void step_tone(ToneDirection direction) {
    gfx_open();
    gfx_display_on();
    float tone = get_tone();
    if (direction == ToneDirection::Up) {
        tone = tone + 10.0f;
        if (tone > 100.0f) tone = 100.0f;
    } else {
        tone = tone - 10.0f;
        if (tone < 0.0f) tone = 0.0f;
        if (tone > 100.0f) tone = 100.0f;
    }
    set_tone(tone);
    apply_toned_palette();
    gfx_close();
}

void ext_a_prepare(bool first) {
    ext_a_call(0x00);
    if (ext_registers.ax != 0x5454) return;
    if (first) ext_a_call(0x0A);
    ext_a_call(0x01);
    if (ext_registers.al() != 0x19) ext_a_call(0x04);
}

void ext_a_restore() {
    ext_a_call(0x00);
    if (ext_registers.ax == 0x5454) ext_a_call(0x0B);
}

void ext_b_prepare(bool first) {
    ext_b_call(0x0B00);
    if (!(ext_registers.al() & 0x40)) return;
    if (first) ext_b_call(0xFF01);
    ext_b_call(0x0B00);
    if (ext_registers.al() & 0x10) ext_b_call(0x0A00);
}

void ext_b_restore() {
    ext_b_call(0x0B00);
    if (ext_registers.al() & 0x40) ext_b_call(0xFF02);
}
