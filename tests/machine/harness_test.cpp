// The scenario harness end to end: a tiny program that prints a line and quits on a key.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "machine/api/dos.h"
#include "machine/api/pc98.h"
#include "tests/support/scenario.h"

namespace {

int hello_program(int argc, char** argv) {
    dos::console_puts("\x1b[2J");
    dos::console_puts("HELLO ");
    for (int i = 1; i < argc; ++i) dos::console_puts(argv[i]);
    for (;;) {
        const int c = dos::console_input();
        if (c == 'q') dos::exit(3);
        if (c == 'r') return 4;
        if (c > 0) {
            const char ch = static_cast<char>(c);
            dos::console_write(&ch, 1);
        }
    }
}

int never_quits(int, char**) {
    for (;;) dos::console_input();
}

TEST(Harness, ProgramPrintsAndQuitsOnKey) {
    test::Scenario s;
    s.keys().wait_ms(20).type("ab").wait_polls(3).type("q");
    EXPECT_EQ(s.run(hello_program, "X  Y"), 3);
    EXPECT_EQ(s.row(1).substr(0, 10), "HELLO XYab");
    EXPECT_EQ(s.attribute(1, 1), 37);
    EXPECT_TRUE(s.keys().done());
    EXPECT_FALSE(s.keys().ended_stuck());
}

TEST(Harness, ReturnFromEntryGivesItsStatus) {
    test::Scenario s;
    s.keys().type("r");
    EXPECT_EQ(s.run(hello_program), 4);
}

TEST(Harness, ProgramThatNeverQuitsFailsAfterBudget) {
    test::Scenario s;
    s.keys().poll_budget = 50;
    bool failed = false;
    {
        testing::TestPartResultArray results;
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        EXPECT_EQ(s.run(never_quits), s.keys().stuck_status);
        failed = results.size() == 1 && results.GetTestPartResult(0).failed();
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(s.keys().ended_stuck());
}

TEST(Harness, WaitMovesVirtualClock) {
    test::Scenario s;
    s.keys().wait_ms(1500).type("q");
    s.run(hello_program);
    dos::Time t{};
    machine::MachineScope scope(s.machine());
    dos::get_time(t);
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.second, 1);
}

TEST(Harness, HeldKeyIsSeenInKeyStateMapWhileHeld) {
    test::Scenario s;
    static std::vector<int> seen;
    seen.clear();
    s.keys().hold_polls(machine::scan::F1, 3).type("q");
    s.run(+[](int, char**) -> int {
        for (;;) {
            // The key-state map: bit (s mod 8) of byte 052Ah + s / 8.
            seen.push_back((peekb(0, 0x052A + machine::scan::F1 / 8) >> (machine::scan::F1 % 8)) & 1);
            if (dos::console_input() == 'q') return 0;
        }
    });
    const std::vector<int> expected = {0, 1, 1, 1, 0};
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 5), expected);
}

TEST(Harness, StruckKeyTypesAndIsHeldForOnePoll) {
    test::Scenario s;
    static std::vector<int> codes;
    codes.clear();
    s.keys().key(machine::scan::ESC, "\x1b").type("q");
    s.run(+[](int, char**) -> int {
        for (;;) {
            const int c = dos::console_input();
            if (c == 'q') return 0;
            if (c >= 0) codes.push_back(c * 2 + (peekb(0, 0x052A) & 1));  // ESC is scan code 0
        }
    });
    EXPECT_EQ(codes, std::vector<int>{0x1b * 2 + 1});
}

TEST(Harness, FilesAreWrittenInMusicDirectory) {
    test::Scenario s({test::fm_file("SONG.FM", "T")});
    s.keys().type("q");
    s.run(+[](int, char**) -> int {
        const int h = dos::create("OUT.TXT");
        dos::write(h, "abc", 3);
        dos::close(h);
        return 0;
    });
    EXPECT_EQ(s.file("OUT.TXT"), "abc");
    EXPECT_TRUE(s.file_exists("SONG.FM"));
}

TEST(Harness, OtherDrivesAndStartDirectory) {
    test::ScenarioOptions o;
    o.other_drives['D'] = {test::fm_file("D.FM", "on D")};
    o.start_directory = "MUSIC/SUB";
    test::Scenario s({test::fm_file("SUB/IN.FM", "in sub")}, o);
    machine::MachineScope scope(s.machine());
    EXPECT_EQ(s.machine().dos().current_dos_directory(), "C:\\MUSIC\\SUB");
    dos::FindData f;
    ASSERT_TRUE(dos::find_first("D:\\*.FM", 0x21, f));
    EXPECT_STREQ(f.name, "D.FM");
}

TEST(Harness, CommandsAreRecordedNotRun) {
    test::Scenario s({test::file("ABC.DOC", "x")});
    s.run(+[](int, char**) -> int {
        dos::run_command("QN /P ABC.DOC");
        return 0;
    });
    ASSERT_EQ(s.command_lines(), std::vector<std::string>{"QN /P ABC.DOC"});
    EXPECT_EQ(s.commands()[0].arguments, (std::vector<std::string>{"/P", "ABC.DOC"}));
    EXPECT_EQ(s.keys().hand_overs, 1);
    EXPECT_EQ(s.keys().take_backs, 1);
}

}  // namespace
