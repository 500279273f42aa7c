// The graphics-backed screen behind the text screen.
#pragma once

void gfx_enter_screen();
void gfx_leave_screen();
void gfx_draw_main_screen();
void gfx_draw_window(int left, int top, int right, int bottom);
void gfx_clear_file_window();
void gfx_draw_key_bar(int highlight, int layout);
void gfx_erase_screen();

// Puts the graphics layer and its hook slots back to their start-of-program state.
void reset_graphics();
