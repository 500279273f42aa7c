// The option window: working copies, selection, toggles, confirm and cancel, the frozen clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/text/keyboard.h"
#include "machine/text/text_screen.h"
#include "src/config/settings.h"
#include "src/core/play_state.h"
#include "src/text/file_window.h"
#include "src/text/main_screen.h"
#include "src/text/option_mode.h"
#include "src/text/windows.h"
#include "tests/program/text_fixture.h"

namespace text_test {
namespace {

namespace scan = machine::scan;

class OptionMode : public TextScreenTest {
protected:
    void press(const std::string& keys) {
        for (char ch : keys) {
            switch (ch) {
            case 'E': key(scan::ESC); break;
            case 'B':
                then([](machine::Machine& m) {
                    m.keyboard().type("\x08");
                    m.keyboard().press(scan::BS);
                });
                then([](machine::Machine& m) { m.keyboard().release(scan::BS); });
                break;
            default:
                type(std::string(1, ch));
                then([](machine::Machine&) {});
                break;
            }
        }
    }
};

// Keys: E = the ESC key, B = the BS key, and console characters (0Ah down, 0Bh up, 0Ch right, 08h left).
TEST_F(OptionMode, KeysAndResults) {
    struct Case {
        const char* what;
        std::string keys;
        int all_repeat, cursor_loop, exec_wrd;
    };
    const Case cases[] = {
        {"ESC at once", "E", 0, 0, 0},
        {"BS at once", "B", 0, 0, 0},
        {"R twice and Return", "RR\r", 0, 0, 0},
        {"R and ESC", "RE", 0, 0, 0},
        {"R and Return", "R\r", 1, 0, 0},
        {"lower-case letters", "lw\r", 0, 1, 1},
        {"kana letters", "\xBD\xD8\xC3\r", 1, 1, 1},
        {"down three times selects R", "\x0A\x0A\x0A \r", 1, 0, 0},
        {"up once selects W", "\x0B \r", 0, 0, 1},
        {"Space on option 1", "\x0A \r", 0, 1, 0},
        {"right on option 1", "\x0A\x0C\r", 0, 1, 0},
        {"left on option 1", "\x0A\x08\r", 0, 1, 0},
        {"Space then W", "\x0A W\r", 0, 1, 1},
        {"other keys change nothing", "xQ9\r", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        press(c.keys);
        run([] { option_mode(); });
        EXPECT_EQ(settings.KW_ALL_REPEAT, c.all_repeat);
        EXPECT_EQ(settings.KW_CURSOR_LOOP, c.cursor_loop);
        EXPECT_EQ(settings.KW_EXEC_WRD, c.exec_wrd);
    }
}

TEST_F(OptionMode, WindowGoldenAndFrozenClock) {
    make_files(20);
    machine::TextScreen open, later;
    then([&](machine::Machine& m) { open = m.screen(); });
    press("\x0A");
    wait_ms(5000);
    then([&](machine::Machine& m) { later = m.screen(); });
    press("L\r");
    run([] {
        setup_screen();
        draw_main_screen();
        draw_file_window();
        draw_clock();
        option_mode();
    });
    expect_golden("window_option", open);
    EXPECT_EQ(later.text(32, 1, 27), open.text(32, 1, 27)) << "the clock stands still";
    EXPECT_EQ(later.text(67, 19, 3), "OFF");
    EXPECT_EQ(later.cells[19][67].attribute, 47) << "option 1 selected";
    EXPECT_EQ(later.cells[18][67].attribute, 37);
    EXPECT_EQ(screen().text(70, 1, 3), "ON ") << "L: on the top border after Return";
    EXPECT_EQ(screen().text(18, 18, 4), " 15 ") << "the window is gone";
}

TEST_F(OptionMode, CursorLoopTakesEffectAtOnce) {
    make_files(4);
    setup_ = [] { play_state.cursor = 4; };
    press("L\r");
    run([] {
        draw_file_window();
        option_mode();
        cursor_down();
    });
    EXPECT_EQ(play_state.cursor, 1);
}

}  // namespace
}  // namespace text_test
