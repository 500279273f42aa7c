// Placeholder graphics side until the graphics layer lands: every operation does nothing.
#include "src/graphics/graphics_screen.h"
#include "src/graphics/palette_tone.h"

void gfx_enter_screen() {}
void gfx_leave_screen() {}
void gfx_draw_main_screen() {}
void gfx_draw_window(int, int, int, int) {}
void gfx_clear_file_window() {}
void gfx_draw_key_bar(int, int) {}
void gfx_erase_screen() {}
void reset_graphics() {}
void step_tone(ToneDirection) {}
void apply_toned_palette() {}
void ext_a_prepare(bool) {}
void ext_b_prepare(bool) {}
void ext_a_restore() {}
void ext_b_restore() {}
