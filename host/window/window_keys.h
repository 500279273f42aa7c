// The window's keys (SDL scancode, key symbol, modifiers) as the machine's key events.
#pragma once
#include <cstdint>
#include <optional>

#include "host/input/key_event.h"

namespace host {

// A key going down (or repeating) or up. Characters come separately as text; only CTRL+letter,
// which the window types no text for, carries its control code here. Ctrl+C is an Interrupt.
// Keys as in the terminal, plus Scroll Lock as COPY; nullopt for keys the PC-98 lacks.
std::optional<KeyEvent> window_key(int scancode, int32_t sym, uint16_t mod, bool down, bool repeat);

}  // namespace host
