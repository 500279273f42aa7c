// The file window: one line per entry in the display format, the line attributes, the moves.
#include "src/text/file_window.h"

#include "src/config/settings.h"
#include "src/core/play_state.h"
#include "src/files/file_table.h"
#include "src/text/console_ops.h"
#include "src/text/display_title.h"

namespace {

constexpr int kLines = 19;
constexpr int kColumn = 19;
constexpr int kFirstRow = 5;
constexpr int kWidth = 60;

int line_attribute(int16_t index) {
    bool cursor = index == play_state.cursor;
    bool playing = index == play_state.playing_index;
    if (cursor && playing) return settings.KW_CU_PLY_COLOR;
    if (playing) return settings.KW_PLAY_COLOR;
    if (cursor) return settings.KW_CURSOR_COLOR;
    return settings.KW_FILES_COLOR;
}

void build_date(uint16_t date) {
    build_number((static_cast<uint32_t>(date >> 9) + 80) % 100, 2, '0');
    build_char('/');
    build_number((date >> 5) & 0x0F, 2, '0');
    build_char('/');
    build_number(date & 0x1F, 2, '0');
}

// The 60 characters of entry `index` in the current display format, ended with a NUL.
void build_file_line(char* line, int16_t index) {
    const FileEntry& entry = file_entry(index);
    char title[sizeof entry.title];
    display_title(entry.title, title, sizeof title);
    int format = settings.KW_VIEW_MODE;
    build_start(line);
    if (format == 1) {
        build_field(title, 60);
    } else {
        build_number(static_cast<uint32_t>(index), 3, ' ');
        build_char(' ');
        if (format == 2) {
            build_field(title, 56);
        } else if (format == 3) {
            build_field(entry.base, 8);
            build_string("  ");
            build_field(title, 46);
        } else {
            build_field(entry.base, 8);
            build_char('.');
            build_field(entry.ext, 3);
            if (format == 4) {
                build_string("  ");
                build_field(title, 42);
            } else {
                build_char(' ');
                build_number(entry.size_kb, 3, ' ');
                build_string("  ");
                if (format == 5) {
                    build_field(title, 38);
                } else {
                    build_date(entry.date);
                    build_string("  ");
                    build_field(title, 28);
                }
            }
        }
    }
    build_char(0);
}

void blank_line(int row) {
    set_attribute(37);
    move_to(kColumn, row);
    put_repeat(' ', kWidth);
}

}  // namespace

void draw_file_line(int16_t index) {
    if (index < 1 || index > file_table.count) return;
    if (index < play_state.window_top || index >= play_state.window_top + kLines) return;
    char line[80];
    build_file_line(line, index);
    set_attribute(line_attribute(index));
    move_to(kColumn, kFirstRow + index - play_state.window_top);
    put_string(line);
}

void draw_file_window() {
    for (int k = 0; k < kLines; ++k) {
        if (k < file_table.count) {
            draw_file_line(static_cast<int16_t>(play_state.window_top + k));
        } else {
            blank_line(kFirstRow + k);
        }
    }
    blank_line(kFirstRow + kLines);
}

void cursor_down() {
    PlayState& s = play_state;
    if (file_table.count < 1) return;
    if (s.cursor < file_table.count) {
        if (s.cursor - s.window_top >= kLines - 1) {
            ++s.cursor;
            ++s.window_top;
            draw_file_window();
        } else {
            ++s.cursor;
            draw_file_line(static_cast<int16_t>(s.cursor - 1));
            draw_file_line(s.cursor);
        }
    } else if (settings.KW_CURSOR_LOOP) {
        s.cursor = 1;
        s.window_top = 1;
        draw_file_window();
    }
}

void cursor_up() {
    PlayState& s = play_state;
    if (file_table.count < 1) return;
    if (s.cursor > 1) {
        if (s.cursor - 1 < s.window_top) {
            --s.cursor;
            --s.window_top;
            draw_file_window();
        } else {
            --s.cursor;
            draw_file_line(static_cast<int16_t>(s.cursor + 1));
            draw_file_line(s.cursor);
        }
    } else if (settings.KW_CURSOR_LOOP) {
        s.cursor = file_table.count;
        s.window_top = file_table.count <= kLines ? 1 : static_cast<int16_t>(file_table.count - (kLines - 1));
        draw_file_window();
    }
}

void page_forward() {
    PlayState& s = play_state;
    int count = file_table.count;
    if (s.window_top + (kLines - 1) < count) {
        int top = s.window_top + kLines;
        if (top > count - (kLines - 1)) top = count - (kLines - 1);
        s.window_top = static_cast<int16_t>(top);
        s.cursor = s.window_top;
        draw_file_window();
    } else if (s.cursor < count) {
        int16_t old = s.cursor;
        s.cursor = static_cast<int16_t>(count);
        draw_file_line(old);
        draw_file_line(s.cursor);
    }
}

void page_back() {
    PlayState& s = play_state;
    if (file_table.count < 1) return;
    if (s.window_top > 1) {
        int top = s.window_top - kLines;
        if (top < 1) top = 1;
        s.window_top = static_cast<int16_t>(top);
        s.cursor = static_cast<int16_t>(top + kLines - 1);
        if (s.cursor > file_table.count) s.cursor = file_table.count;
        draw_file_window();
    } else if (s.cursor > 1) {
        int16_t old = s.cursor;
        s.cursor = 1;
        draw_file_line(old);
        draw_file_line(1);
    }
}
