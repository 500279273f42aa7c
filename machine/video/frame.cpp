// Composing the graphics page and the text screen into one frame, and reading it per cell.
#include "machine/video/frame.h"

#include <map>

#include "machine/video/font.h"
#include "machine/video/video.h"

namespace machine {

Rgb text_colour(int attribute) {
    // 30-37: black, red, green, yellow, blue, magenta, cyan, white
    const int c = (attribute >= 40 && attribute <= 47) ? attribute - 40
                : (attribute >= 30 && attribute <= 37) ? attribute - 30 : 7;
    return {static_cast<uint8_t>(c & 1 ? 255 : 0), static_cast<uint8_t>(c & 2 ? 255 : 0),
            static_cast<uint8_t>(c & 4 ? 255 : 0)};
}

Frame compose_graphics(const Video& video) {
    Frame frame;
    if (!video.gdc().display_on()) return frame;
    const Vram& vram = video.vram();
    const Palette& palette = video.palette();
    Rgb colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = palette.colour(i);
    const int page = vram.display_page();
    const int mask = palette.analog() ? 15 : 7;
    for (int y = 0; y < Frame::kHeight; ++y)
        for (int x = 0; x < Frame::kWidth; ++x)
            frame.at(x, y) = colours[vram.pixel(page, x, y) & mask];
    return frame;
}

void overlay_text(Frame& frame, const TextScreen& screen) {
    for (int row = 0; row < TextScreen::kRows; ++row) {
        for (int column = 0; column < TextScreen::kColumns; ++column) {
            const Cell& cell = screen.cells[row][column];
            const bool reverse = cell.attribute >= 40 && cell.attribute <= 47;
            const Rgb colour = text_colour(cell.attribute);
            if (colour == Rgb{}) continue;
            const bool blank = cell.kind == CellKind::Half && cell.code == ' ';
            if (blank && !reverse) continue;
            const Glyph glyph = cell_glyph(cell);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x)
                    if (glyph.pixel(x, y) != reverse) frame.at(column * 8 + x, row * 16 + y) = colour;
        }
    }
}

Frame compose_frame(const Video& video, const TextScreen& screen) {
    Frame frame = compose_graphics(video);
    overlay_text(frame, screen);
    return frame;
}

CellBackdrop cell_backdrop(const Frame& graphics, int column, int row) {
    CellBackdrop result;
    const int x0 = column * 8, y0 = row * 16;
    auto key = [](Rgb c) { return c.r << 16 | c.g << 8 | c.b; };
    std::map<int, int> counts;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) ++counts[key(graphics.at(x0 + x, y0 + y))];
    int best = -1, best_count = -1;
    for (const auto& [k, n] : counts)
        if (n > best_count) { best = k; best_count = n; }
    result.colour = {static_cast<uint8_t>(best >> 16), static_cast<uint8_t>(best >> 8),
                     static_cast<uint8_t>(best)};
    if (counts.size() != 2) return result;
    // the one other colour must fill exactly one edge line of the cell
    struct Line { CellBackdrop::Edge edge; int x, y, dx, dy, n; };
    const Line lines[] = {{CellBackdrop::kTop, 0, 0, 1, 0, 8}, {CellBackdrop::kBottom, 0, 15, 1, 0, 8},
                          {CellBackdrop::kLeft, 0, 0, 0, 1, 16}, {CellBackdrop::kRight, 7, 0, 0, 1, 16}};
    for (const Line& line : lines) {
        const Rgb first = graphics.at(x0 + line.x, y0 + line.y);
        if (key(first) == best || counts[key(first)] != line.n) continue;
        bool whole = true;
        for (int i = 0; i < line.n && whole; ++i)
            whole = key(graphics.at(x0 + line.x + i * line.dx, y0 + line.y + i * line.dy)) == key(first);
        if (whole) {
            result.edge = line.edge;
            result.edge_colour = first;
            return result;
        }
    }
    return result;
}

}  // namespace machine
