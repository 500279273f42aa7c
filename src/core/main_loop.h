// The main loop and the command keys it dispatches.
#pragma once
#include "src/core/key_reader.h"

// Runs until a quit key or the end of a SINGLE-mode piece.
void main_loop();
// One key by the command table; true to quit.
bool handle_key(KeyCode code);
