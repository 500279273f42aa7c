// The keyboard: the console input queue, and the BIOS key-state map and shift byte in memory.
#pragma once
#include <cstdint>
#include <deque>
#include <string_view>

namespace machine {

class Memory;

namespace scan {  // PC-98 scan codes of the keys the program and the presentations name
constexpr uint8_t ESC = 0x00, BS = 0x0E, TAB = 0x0F, RETURN = 0x1C, SPACE = 0x34, XFER = 0x35,
                  ROLL_UP = 0x36, ROLL_DOWN = 0x37, INS = 0x38, DEL = 0x39, UP = 0x3A, LEFT = 0x3B,
                  RIGHT = 0x3C, DOWN = 0x3D, HOME_CLR = 0x3E, HELP = 0x3F, NFER = 0x51, VF1 = 0x52,
                  STOP = 0x60, COPY = 0x61, F1 = 0x62, F10 = 0x6B, SHIFT = 0x70, CAPS = 0x71,
                  KANA = 0x72, GRPH = 0x73, CTRL = 0x74;
}

class Keyboard {
public:
    explicit Keyboard(Memory& memory);

    // A key goes down / up: the key-state map at 0000:052A and, for SHIFT, CAPS, KANA, GRPH and
    // CTRL, the shift byte at 0000:053A follow. CAPS and KANA lock: each press toggles them.
    void press(uint8_t scan_code);
    void release(uint8_t scan_code);
    bool held(uint8_t scan_code) const;
    void release_all();

    bool kana_lock() const;
    bool caps_lock() const;

    // Console bytes the key typed (what DOS function 06h reads).
    void type(std::string_view bytes);
    int read();              // the next byte, or -1
    bool has_input() const;
    void flush();

    // The half-width katakana byte the key with this scan code types under kana lock, or 0.
    static uint8_t kana_byte(uint8_t scan_code);
    // The scan code of the key that types this ASCII character on the PC-98 layout, or -1.
    static int scan_for_char(uint8_t ch);

private:
    Memory& memory_;
    std::deque<uint8_t> queue_;
};

}  // namespace machine
