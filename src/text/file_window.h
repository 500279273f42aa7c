// The file window: 19 lines of the file table in one of six formats, and the cursor moves.
#pragma once
#include <cstdint>

void draw_file_line(int16_t index);
void draw_file_window();
void cursor_down();
void cursor_up();
void page_forward();
void page_back();
