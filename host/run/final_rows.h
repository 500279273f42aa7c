// What a program leaves on screen when it ends, as on DOS: the rows down to the cursor's row.
#pragma once
#include <string>

#include "machine/text/text_screen.h"

namespace host {

// The rows above the cursor's row, each with its trailing blanks cut and a newline, then the
// cursor's row if it holds anything. A cleared screen (cursor home) gives "".
std::string final_rows(const machine::TextScreen& screen);

}  // namespace host
