// The graphics-backed screen behind the text screen.
#pragma once

void gfx_enter_screen();
void gfx_leave_screen();
void gfx_draw_main_screen();
void gfx_draw_window(int left, int top, int right, int bottom);
void gfx_clear_file_window();
void gfx_draw_key_bar(int highlight, int layout);
void gfx_erase_screen();

// A frame light at top and left, dark at bottom and right (the other way round when sunken).
void draw_bevel(int x1, int y1, int x2, int y2, int sunken);
// The title bar text with the two logo letters drawn in place of its full-width ones.
void gfx_draw_title_logo();

// Puts the graphics layer and its hook slots back to their start-of-program state.
void reset_graphics();
