// What a program leaves on screen when it ends, as on DOS: the rows down to the cursor's row.
#include "host/run/final_rows.h"

namespace host {

std::string final_rows(const machine::TextScreen& screen) {
    std::string out;
    const int last = std::min(screen.cursor_row, machine::TextScreen::kRows - 1);
    for (int row = 0; row <= last; ++row) {
        std::string line = screen.text(0, row, machine::TextScreen::kColumns);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (row < last || !line.empty()) out += line + "\n";
    }
    return out;
}

}  // namespace host
