// The command table: every key code, with SHIFT, CTRL and the play mode, to its command.
#include "src/config/settings.h"
#include "src/core/main_loop.h"
#include "src/core/pcm_output.h"
#include "src/core/play.h"
#include "src/core/play_state.h"
#include "src/driver/kws.h"
#include "src/external/external.h"
#include "src/files/file_table.h"
#include "src/files/index_file.h"
#include "src/graphics/graphics_screen.h"
#include "src/graphics/palette_tone.h"
#include "src/text/file_window.h"
#include "src/text/main_screen.h"
#include "src/text/console_ops.h"
#include "src/text/option_mode.h"
#include "src/text/windows.h"

namespace {

// A letter command: upper case, lower case, and the katakana the key types under kana lock.
bool letter(KeyCode code, char upper, KeyCode kana)
{
    return code == static_cast<KeyCode>(upper) || code == static_cast<KeyCode>(upper + 0x20) || code == kana;
}

bool single_mode() { return settings.KW_PLAY_MODE == static_cast<int16_t>(PlayMode::SINGLE); }

bool ask_quit()
{
    if (quit_window()) return true;
    draw_key_bar(-1, bar_layout);
    return false;
}

enum class Setting { Rate, Panpot, Bits };

void setting_sequence(Setting which, int16_t value)
{
    DriverState& d = play_state.driver;
    switch (which) {
    case Setting::Rate:
        d.rate_index = value;
        driver_set_rate(static_cast<uint8_t>(value));
        break;
    case Setting::Panpot:
        d.panpot = value;
        driver_set_panpot(static_cast<uint8_t>(value));
        break;
    case Setting::Bits:
        d.bits = value;
        driver_set_bits(static_cast<uint8_t>(value));
        break;
    }
    draw_info_panel();
    if (play_state.playing) play(play_state.playing_index);
}

void view(int16_t index)
{
    if (index < 1 || view_document(index) == 1) beep();
}

// Rows 6-26; false when none matched.
bool command(KeyCode code, bool shift)
{
    PlayState& s = play_state;
    int16_t& mode = settings.KW_PLAY_MODE;
    if (!shift && (code == key::F1 || letter(code, 'P', 0xBE) || code == key::RETURN)) {
        draw_key_bar(1, 0);
        play(s.cursor);
    } else if (!shift && (code == key::F2 || letter(code, 'N', 0xD0) || code == key::SPACE)) {
        draw_key_bar(2, 0);
        next();
    } else if ((!shift && (code == key::F3 || letter(code, 'B', 0xBA))) || (shift && code == key::SPACE)) {
        draw_key_bar(3, 0);
        back();
    } else if (!shift && (code == key::F4 || letter(code, 'S', 0xC4))) {
        draw_key_bar(4, 0);
        stop();
    } else if (!shift && (code == key::F5 || letter(code, 'V', 0xCB))) {
        draw_key_bar(5, 0);
        view(s.cursor);
    } else if (shift && code == key::RETURN) {
        draw_key_bar(5, 0);
        view(s.cursor);
    } else if (shift && (code == key::F5 || letter(code, 'V', 0xCB) || code == key::HOME_CLR)) {
        draw_key_bar(5, 0);
        view(s.playing_index);
    } else if (code == key::F6 || letter(code, 'M', 0xD3) || code == key::TAB) {
        draw_key_bar(6, shift ? 1 : 0);
        mode = static_cast<int16_t>(shift ? (mode + 3) % 4 : (mode + 1) % 4);
        draw_info_panel();
    } else if (code == key::F7 || letter(code, 'R', 0xBD)) {
        draw_key_bar(7, shift ? 1 : 0);
        int16_t rate = s.driver.rate_index;
        setting_sequence(Setting::Rate, static_cast<int16_t>(shift ? (rate + 1) % 7 : (rate + 6) % 7));
    } else if ((!shift && code == key::F8) || letter(code, 'A', 0xC1)) {
        draw_key_bar(8, 0);
        setting_sequence(Setting::Panpot, static_cast<int16_t>(1 - s.driver.panpot));
    } else if ((!shift && code == key::F9) || letter(code, 'T', 0xB6)) {
        draw_key_bar(9, 0);
        setting_sequence(Setting::Bits, static_cast<int16_t>(1 - s.driver.bits));
    } else if ((shift && code == key::F1) || letter(code, 'W', 0xC3)) {
        draw_key_bar(1, 1);
        pcm_output(s.playing_index, PcmFormat::WAV);
    } else if ((shift && code == key::F2) || letter(code, 'L', 0xD8)) {
        draw_key_bar(2, 1);
        pcm_output(s.playing_index, PcmFormat::PHL);
    } else if ((shift && code == key::F3) || letter(code, 'I', 0xC6)) {
        draw_key_bar(3, 1);
        write_index_file();
    } else if ((shift && code == key::F4) || letter(code, 'F', 0xCA)) {
        draw_key_bar(4, 1);
        driver_fade(settings.KW_FADE);
        s.advance = false;
    } else if ((shift && code == key::F8) || letter(code, 'O', 0xD7)) {
        draw_key_bar(8, 1);
        option_mode();
    } else if ((shift && code == key::F9) || letter(code, 'H', 0xB8)) {
        draw_key_bar(9, 1);
        shell_mode();
    } else {
        return false;
    }
    draw_key_bar(-1, bar_layout);
    return true;
}

void redraw_after_switch()
{
    end_screen();
    settings.ScreenMode = settings.ScreenMode ? 0 : 1;
    setup_screen();
    draw_main_screen();
    draw_file_window();
}

}  // namespace

bool handle_key(KeyCode code)
{
    PlayState& s = play_state;
    bool shift = keyboard_state.shift;
    bool ctrl = keyboard_state.ctrl;
    bool text_only = settings.ScreenMode == 0;
    int16_t count = file_table.count;

    if (code == key::BS && !shift) {
        if (settings.KW_BSKEY_END == 0) return true;
        if (settings.KW_BSKEY_END == 1) {
            if (single_mode()) return true;
            draw_key_bar(10, bar_layout);
            return ask_quit();
        }
        return false;
    }
    if (letter(code, 'Q', 0xC0)) return true;
    if (code == key::F10 || code == key::ESC) {
        draw_key_bar(10, bar_layout);
        if (single_mode()) return true;
        return ask_quit();
    }
    if (single_mode()) return code == key::RETURN || code == key::SPACE;
    if (code == key::NONE) return false;
    if (command(code, shift)) return false;

    if (code == key::HOME_CLR && !shift) {
        if (s.playing_index > 0 && s.cursor != s.playing_index) show_playing();
    } else if (code >= '1' && code <= '6') {
        int16_t mode = static_cast<int16_t>(code - '0');
        if (mode != settings.KW_VIEW_MODE) {
            settings.KW_VIEW_MODE = mode;
            draw_file_window();
        }
    } else if (code == key::RIGHT) {
        if (settings.KW_VIEW_MODE < 6) ++settings.KW_VIEW_MODE;
        draw_file_window();
    } else if (code == key::BS_CHAR) {
        if (settings.KW_VIEW_MODE > 1) --settings.KW_VIEW_MODE;
        draw_file_window();
    } else if (code == key::HELP) {
        help_window();
    } else if (shift && letter(code, 'G', 0xB7)) {
        redraw_after_switch();
    } else if (code == key::BS && shift && text_only) {
        gfx_erase_screen();
    } else if (code == key::UP && ctrl && text_only) {
        step_tone(ToneDirection::Up);
    } else if (code == key::DOWN && ctrl && text_only) {
        step_tone(ToneDirection::Down);
    } else if (code == key::DOWN && shift) {
        int16_t last = static_cast<int16_t>(s.window_top + 18);
        s.cursor = last < count ? last : count;
        draw_file_window();
    } else if (code == key::DOWN && !ctrl) {
        cursor_down();
    } else if (code == key::UP && shift) {
        s.cursor = s.window_top;
        draw_file_window();
    } else if (code == key::UP && !ctrl) {
        cursor_up();
    } else if (code == key::ROLL_UP && shift) {
        s.cursor = count;
        if (count > 19) s.window_top = static_cast<int16_t>(count - 18);
        draw_file_window();
    } else if (code == key::ROLL_UP) {
        page_forward();
    } else if (code == key::ROLL_DOWN && shift) {
        s.cursor = 1;
        s.window_top = 1;
        draw_file_window();
    } else if (code == key::ROLL_DOWN) {
        page_back();
    } else if (code == key::COPY && shift) {
        memory_report();
    }
    return false;
}
