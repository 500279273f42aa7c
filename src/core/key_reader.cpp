// The key reader: a console character, the shift byte, then the held special keys of the BIOS map.
#include "src/core/key_reader.h"

#include "machine/api/dos.h"
#include "machine/api/pc98.h"

KeyboardState keyboard_state;
int16_t bar_layout;

static KeyCode previous_code;

namespace {

constexpr uint16_t kShiftByte = 0x053A;
constexpr uint16_t kKeyMap = 0x052A;

struct HeldKey {
    uint8_t scan;
    KeyCode code;
    bool flush;
};

// Tested in this order; the last one held wins.
const HeldKey held_keys[] = {
    {0x0E, key::BS, false},        {0x00, key::ESC, false},       {0x35, key::XFER, false},
    {0x51, key::NFER, false},      {0x36, key::ROLL_UP, false},   {0x37, key::ROLL_DOWN, false},
    {0x3E, key::HOME_CLR, false},  {0x3F, key::HELP, false},      {0x38, key::INS, true},
    {0x39, key::DEL, true},        {0x62, 0xFF01, true},          {0x63, 0xFF02, true},
    {0x64, 0xFF03, true},          {0x65, 0xFF04, true},          {0x66, 0xFF05, true},
    {0x67, 0xFF06, true},          {0x68, 0xFF07, true},          {0x69, 0xFF08, true},
    {0x6A, 0xFF09, true},          {0x6B, key::F10, true},        {0x52, 0xFF0A, true},
    {0x53, 0xFF0B, true},          {0x54, 0xFF0C, true},          {0x55, 0xFF0D, true},
    {0x56, 0xFF0E, true},          {0x60, key::STOP, false},      {0x61, key::COPY, false},
};

bool held(uint8_t scan)
{
    return (peekb(0, static_cast<uint16_t>(kKeyMap + scan / 8)) >> (scan % 8)) & 1;
}

}  // namespace

void reset_key_reader()
{
    keyboard_state = KeyboardState{};
    bar_layout = 0;
    previous_code = 0;
}

KeyCode read_key()
{
    int c = dos::console_input();
    KeyCode code = c < 0 ? key::NONE : static_cast<KeyCode>(c);
    uint8_t shift = peekb(0, kShiftByte);
    keyboard_state.shift = shift & 0x01;
    keyboard_state.caps = shift & 0x02;
    keyboard_state.kana = shift & 0x04;
    keyboard_state.grph = shift & 0x08;
    keyboard_state.ctrl = shift & 0x10;
    if (code == key::ESC) {
        code = key::NONE;
        dos::flush_input();
    }
    bool backspace_char = code == key::BS_CHAR;
    for (const HeldKey& k : held_keys) {
        if (k.code == key::BS && !backspace_char) continue;
        if (!held(k.scan)) continue;
        code = k.code;
        if (k.flush) dos::flush_input();
    }
    if (code == previous_code) return key::NONE;
    previous_code = code;
    return code;
}
