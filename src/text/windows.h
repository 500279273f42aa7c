// Pop-up windows over the file window: the box, the yes/no prompt, error, quit and help.
#pragma once

void blank_box(int left, int top, int right, int bottom);
void draw_window_frame(int left, int top, int right, int bottom);
// lines[0] is the heading, lines[1 .. bottom - top - 3] the body.
void open_window(int left, int top, int right, int bottom, int attribute, const char* const* lines);
void close_window();
int ask_yes_no();
void error_window(int number);
int quit_window();
void help_window();
