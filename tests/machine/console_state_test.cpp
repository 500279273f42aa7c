// Console state the golden screens do not show: the version counter, reset, text() ranges.
#include <gtest/gtest.h>

#include "machine/text/console.h"

namespace {

using machine::Console;

TEST(ConsoleVersion, GrowsOnlyWhenSomethingChanged) {
    Console c;
    uint64_t v = c.screen().version;
    c.write("");
    EXPECT_EQ(c.screen().version, v);
    c.write("\x1B[2");           // a sequence still open changes nothing yet
    EXPECT_EQ(c.screen().version, v);
    c.write("J");
    EXPECT_GT(c.screen().version, v);
    v = c.screen().version;
    c.write("\x93");             // a lead byte waiting for its trail
    EXPECT_EQ(c.screen().version, v);
    c.write("\xFA");
    EXPECT_GT(c.screen().version, v);
    v = c.screen().version;
    c.write("\x07");
    EXPECT_GT(c.screen().version, v);
    EXPECT_EQ(c.screen().bell_count, 1u);
}

TEST(ConsoleReset, GivesAFreshScreenAndStillBumpsTheVersion) {
    Console c;
    c.write("\x1B[>1h\x1B[>5h\x1B)3\x1B[44m\x1B[5;5Hx\x07\x93");
    uint64_t v = c.screen().version;
    c.reset();
    EXPECT_GT(c.screen().version, v);
    EXPECT_EQ(c.screen().cells, machine::TextScreen{}.cells);
    EXPECT_EQ(c.screen().cursor_column, 0);
    EXPECT_EQ(c.screen().cursor_row, 0);
    EXPECT_TRUE(c.screen().cursor_visible);
    EXPECT_TRUE(c.screen().key_line_visible);
    EXPECT_FALSE(c.screen().graphic_mode);
    EXPECT_EQ(c.attribute(), 37);
    c.write("\xFA@");  // the lead byte before the reset is gone: FAh starts a new character
    EXPECT_EQ(c.screen().text(0, 0, 2), "\xE2\x85\xB0");  // FA40h is U+2170
}

TEST(ConsoleWrap, LineFeedAfterColumn80KeepsTheColumn) {
    Console c;
    c.write("\x1B[>1h\x1B[1;80Hx\ny");
    EXPECT_EQ(c.screen().text(79, 1, 1), "y");
    EXPECT_EQ(c.screen().cursor_row, 1);
    c.write("\r\nz");
    EXPECT_EQ(c.screen().text(0, 2, 1), "z");
}

TEST(TextScreenText, ClipsToTheRowAndShowsFullWidthCharactersOnce) {
    Console c;
    c.write("\x1B[>1h\x93\xFA\x96\x7B" "ab\x1B[1;78Hxyz");
    const machine::TextScreen& s = c.screen();
    EXPECT_EQ(s.text(0, 0, 6), "\xE6\x97\xA5\xE6\x9C\xAC" "ab");
    EXPECT_EQ(s.text(78, 0, 10), "yz");
    EXPECT_EQ(s.text(-2, 0, 3), "\xE6\x97\xA5");
    EXPECT_EQ(s.text(0, 25, 5), "");
    EXPECT_EQ(s.text(0, 0, 0), "");
}

}  // namespace
