// The main screen: title bar, frame, info panel, title line, clock, play time, key bar.
#pragma once
#include <cstdint>

struct PlayTimer {
    uint32_t start_second;
    uint32_t elapsed;
};
extern PlayTimer play_timer;

void setup_screen();
void end_screen();
void draw_main_screen();
void draw_key_bar(int highlight, int layout);

void text_main_screen();
void text_key_bar(int highlight, int layout);
void draw_title_bar(int attribute);
void draw_info_labels();
void draw_info_panel();
void draw_title_line(int16_t index);
void draw_clock();
void start_play_timer();
void draw_play_time();

// The six-character label of key n (1-10) in a layout, and the position of its key letter.
const char* key_label(int layout, int n);
int key_letter_position(int layout, int n);

void reset_main_screen();
