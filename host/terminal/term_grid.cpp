// The 80 x 25 cells a terminal shows: glyph, width and colours, built from the machine's screen.
#include "host/terminal/term_grid.h"

#include <algorithm>
#include <string>

#include "host/terminal/terminal_width.h"
#include "machine/text/sjis.h"

namespace host {

std::string_view TermCell::text() const {
    size_t n = 0;
    while (n < glyph.size() && glyph[n] != 0) ++n;
    return {glyph.data(), n};
}

void TermCell::set_text(std::string_view utf8) {
    glyph.fill(0);
    std::copy_n(utf8.begin(), std::min(utf8.size(), glyph.size()), glyph.begin());
}

namespace {

bool blank(const machine::Cell& c) {
    return c.kind == machine::CellKind::Half && c.code == ' ';
}

std::string_view edge_glyph(machine::CellBackdrop::Edge e) {
    switch (e) {
        case machine::CellBackdrop::kTop: return "\u2594";     // ▔
        case machine::CellBackdrop::kBottom: return "\u2581";  // ▁
        case machine::CellBackdrop::kLeft: return "\u258F";    // ▏
        case machine::CellBackdrop::kRight: return "\u2595";   // ▕
        case machine::CellBackdrop::kMiddleH: return "\u2500"; // ─
        case machine::CellBackdrop::kMiddleV: return "\u2502"; // │
        default: return " ";
    }
}

}  // namespace

TermGrid grid_from_screen(const machine::TextScreen& screen, const Backdrop* backdrop) {
    TermGrid grid;
    for (int row = 0; row < machine::TextScreen::kRows; ++row) {
        for (int col = 0; col < machine::TextScreen::kColumns; ++col) {
            const machine::Cell& c = screen.cells[row][col];
            TermCell& t = grid[row][col];
            int attr = c.attribute;
            if (attr < 30 || attr > 47 || (attr > 37 && attr < 40)) attr = 37;
            if (attr >= 40) {
                // a reverse cell's glyph is a hole in the colour: the graphics show through it
                t.bg = TermColour::ansi(attr - 40);
                t.fg = backdrop ? TermColour::rgb((*backdrop)[row][col].colour) : TermColour::ansi(0);
            } else {
                t.fg = TermColour::ansi(attr - 30);
                if (backdrop) t.bg = TermColour::rgb((*backdrop)[row][col].colour);
            }
            switch (c.kind) {
                case machine::CellKind::FullLeft:
                    t.width = 2;
                    break;
                case machine::CellKind::FullRight:
                    t.width = 0;
                    break;
                default:
                    t.width = 1;
                    break;
            }
            if (t.width == 0) {
                t.set_text("");
                continue;
            }
            if (backdrop && attr < 40 && blank(c) && (*backdrop)[row][col].edge != machine::CellBackdrop::kNone) {
                const machine::CellBackdrop& b = (*backdrop)[row][col];
                t.set_text(edge_glyph(b.edge));
                t.fg = TermColour::rgb(b.edge_colour);
                continue;
            }
            char32_t cp = machine::cell_code_point(c);
            if (cp == 0) cp = ' ';
            // The terminal's columns must match the PC-98's cells, or the rest of the row shifts.
            const int columns = terminal_columns(cp);
            if (t.width == 1 && columns == 2) cp = narrow_stand_in(cp);
            std::string text;
            machine::append_utf8(text, cp);
            if (t.width == 2 && columns == 1) text += ' ';
            t.set_text(text);
        }
        // A full-width pair cut by the screen's edge or by a lone half is shown as blanks.
        for (int col = 0; col < machine::TextScreen::kColumns; ++col) {
            TermCell& t = grid[row][col];
            bool ok = t.width == 2 ? col + 1 < machine::TextScreen::kColumns && grid[row][col + 1].width == 0
                    : t.width == 0 ? col > 0 && grid[row][col - 1].width == 2
                                   : true;
            if (!ok) {
                t.width = 1;
                t.set_text(" ");
            }
        }
    }
    return grid;
}

}  // namespace host
