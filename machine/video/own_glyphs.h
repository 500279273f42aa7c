// Our own 8 x 16 bitmaps: the console's graphic characters and the key-top pair.
#pragma once
#include "machine/video/font.h"

namespace machine {

// The bitmap of a graphic character by its Unicode stand-in (blocks, lines, arcs, triangles,
// diagonals); false for those left to the font (suits, circles, the date and time kanji).
bool graphic_glyph(char32_t code_point, Glyph& glyph);

// One half of a key cap: the left half (869Ch) or the right half (869Dh).
Glyph key_top_glyph(bool right);

}  // namespace machine
