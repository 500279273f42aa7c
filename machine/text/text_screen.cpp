// The text screen's dumps: UTF-8 text and attribute map for presentations and golden files.
#include "machine/text/text_screen.h"

#include <algorithm>

#include "machine/text/sjis.h"

namespace machine {

std::string TextScreen::to_utf8() const {
    std::string out;
    out.reserve(kRows * (kColumns + 1));
    for (const auto& row : cells) {
        for (const Cell& cell : row) {
            char32_t cp = cell_code_point(cell);
            if (cp) append_utf8(out, cp);
        }
        out += '\n';
    }
    return out;
}

std::string TextScreen::attribute_dump() const {
    std::string out;
    out.reserve(kRows * (2 * kColumns + 1));
    for (const auto& row : cells) {
        for (const Cell& cell : row) {
            out += static_cast<char>('0' + cell.attribute / 10 % 10);
            out += static_cast<char>('0' + cell.attribute % 10);
        }
        out += '\n';
    }
    return out;
}

std::string TextScreen::text(int column, int row, int length) const {
    std::string out;
    if (row < 0 || row >= kRows) return out;
    int begin = std::max(column, 0);
    int end = static_cast<int>(std::min<long long>(static_cast<long long>(column) + std::max(length, 0), kColumns));
    for (int c = begin; c < end; ++c) {
        char32_t cp = cell_code_point(cells[row][c]);
        if (cp) append_utf8(out, cp);
    }
    return out;
}

}  // namespace machine
