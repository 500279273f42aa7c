// End to end: bin/qnkw in an 80 x 25 tmux pane, keys sent to it, the pane compared with what the
// player must show. Skipped where tmux or the executable is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/fm_builder.h"
#include "tests/support/shell.h"

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) { return test::shell_output(command); }

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class TmuxTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        qnkw_ = std::string(QNKW_BINARY_DIR) + "/bin/qnkw";
        if (!fs::exists(qnkw_)) GTEST_SKIP() << "no " << qnkw_;
        socket_ = "qnkw-e2e-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / socket_;
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!socket_.empty()) run(tmux() + " kill-server 2>/dev/null");
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    std::string tmux() const { return "tmux -f /dev/null -L " + quoted(socket_); }

    // Starts `shell_command` in a fresh 80 x `rows` pane; the pane stays after it ends.
    void start(const std::string& shell_command, int rows = 25) {
        const std::string script =
            "cd " + quoted(dir_.string()) + " || exit 1; " + shell_command + "; echo EXIT=$?; sleep 60";
        run(tmux() + " new-session -d -x 80 -y " + std::to_string(rows) + " -s e2e " + quoted(script));
    }
    void keys(const std::string& tmux_keys) { run(tmux() + " send-keys -t e2e " + tmux_keys); }
    std::string pane() { return run(tmux() + " capture-pane -p -t e2e"); }
    // Waits until the pane shows `text`; returns the pane.
    std::string wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string p;
        while (std::chrono::steady_clock::now() < end) {
            p = pane();
            if (p.find(text) != std::string::npos) return p;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the pane never showed \"" << text << "\":\n" << p;
        return p;
    }
    std::string qnkw(const std::string& env, const std::string& args) const {
        return env + " QNKW_AUDIO=none " + quoted(qnkw_) + " " + args + " 2>/dev/null";
    }

    std::string qnkw_;
    std::string socket_;
    fs::path dir_;
};

std::string row(const std::string& pane, int n) {
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
        at = pane.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    return pane.substr(at, pane.find('\n', at) - at);
}

TEST_F(TmuxTest, UsageLineStaysOnTheNormalScreen) {
    start(qnkw("", "-H"));
    std::string p = wait_for("EXIT=0");
    EXPECT_EQ(row(p, 0), "usage: QNKW [-options] [path]") << p;
    EXPECT_EQ(row(p, 1), "EXIT=0");
}

TEST_F(TmuxTest, WithOutputToAPipeTheRowsGoToThePipe) {
    start(qnkw("", "-H") + " | sed 's/^/piped: /'");
    std::string p = wait_for("EXIT=0");
    EXPECT_EQ(row(p, 0), "piped: usage: QNKW [-options] [path]") << p;
}

TEST_F(TmuxTest, WithOutputToAPipeTheScreenIsOnTheTerminal) {
    start(qnkw("QNKW_DRIVER=none", "-G") + " | cat");
    wait_for("Please Hit any key.");
    keys("x");
    std::string p = wait_for("EXIT=0");
    EXPECT_EQ(row(p, 0), "EXIT=0") << p;
}

TEST_F(TmuxTest, ErrorOutputGoesToTheLogExceptForAChild) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm("Song");
    const fs::path shell = dir_ / "shell.sh";
    std::ofstream(shell) << "#!/bin/sh\necho CHILD-SEES-STDERR >&2\nsleep 1\n";
    fs::permissions(shell, fs::perms::owner_all);
    // The player's error output is the terminal here; the log lands in the test's directory.
    start("XDG_RUNTIME_DIR=" + quoted(dir_.string()) + " SHELL=" + quoted(shell.string()) +
          " QNKW_HOST_PROGRAMS=1 QNKW_AUDIO=none " + ::quoted(qnkw_) + " -G");
    wait_for("SONG    .FM");
    keys("h");
    wait_for("COMMAND.COM");
    keys("y");
    wait_for("CHILD-SEES-STDERR");
    wait_for("SONG    .FM");
    keys("q");
    wait_for("EXIT=0");
    EXPECT_TRUE(fs::exists(dir_ / ("qnkw-" + std::to_string(::getuid()) + ".log")));
}

TEST_F(TmuxTest, WithoutTheDriverTheErrorWindowShowsAndAKeyQuitsLeavingNothing) {
    start(qnkw("QNKW_DRIVER=none", "-G"));
    std::string p = wait_for("Please Hit any key.");
    EXPECT_NE(p.find("Error Message Window"), std::string::npos) << p;
    EXPECT_NE(p.find("\xef\xbc\xab\xef\xbc\xb7\xef\xbc\xb3"), std::string::npos) << p;  // ＫＷＳ
    keys("x");
    p = wait_for("EXIT=0");
    EXPECT_EQ(row(p, 0), "EXIT=0") << p;
}

TEST_F(TmuxTest, CtrlCQuitsCleanlyAndRestoresTheTerminal) {
    start("S=$(stty -g); " + qnkw("QNKW_DRIVER=none", "-G") +
          "; R=$?; [ \"$(stty -g)\" = \"$S\" ] && echo TTY=same; (exit $R)");
    wait_for("Please Hit any key.");
    keys("C-c");
    std::string p = wait_for("EXIT=");
    EXPECT_NE(p.find("TTY=same"), std::string::npos) << p;
    EXPECT_NE(p.find("EXIT=0"), std::string::npos) << p;
}

TEST_F(TmuxTest, SigtermRunsTheQuitPath) {
    start(qnkw("QNKW_DRIVER=none", "-G") + " & P=$!; sleep 1; kill -TERM $P; wait $P");
    std::string p = wait_for("EXIT=");
    EXPECT_NE(p.find("EXIT=0"), std::string::npos) << p;
}

TEST_F(TmuxTest, SmallTerminalShowsANoticeUntilItGrows) {
    start(qnkw("QNKW_DRIVER=none", "-G"));
    wait_for("Please Hit any key.");
    run(tmux() + " resize-window -t e2e -x 60 -y 20");
    wait_for("needs an 80 x 25 terminal");
    run(tmux() + " resize-window -t e2e -x 80 -y 25");
    wait_for("Please Hit any key.");
}

TEST_F(TmuxTest, MainScreenAndTheQuitQuestion) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm("Song");
    start(qnkw("", "-G"));
    std::string p = wait_for("SONG    .FM");
    EXPECT_EQ(p.find("Error Message Window"), std::string::npos) << p;
    keys("F10");
    wait_for("End of All. Y/N");
    keys("n");
    keys("F10");
    wait_for("End of All. Y/N");
    keys("y");
    p = wait_for("EXIT=0");
    EXPECT_EQ(row(p, 0), "EXIT=0") << p;
}

TEST_F(TmuxTest, TheShellGetsTheTerminalAndTheScreenComesBack) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm("Song");
    // The player's own error output is dropped here; the shell gets the terminal for its prompt.
    const fs::path shell = dir_ / "shell.sh";
    std::ofstream(shell) << "#!/bin/sh\nexec 2>/dev/tty\nexec /bin/sh -i\n";
    fs::permissions(shell, fs::perms::owner_all);
    start("SHELL=" + quoted(shell.string()) + " " + qnkw("QNKW_HOST_PROGRAMS=1", "-G"));
    wait_for("SONG    .FM");
    keys("h");
    wait_for("COMMAND.COM");
    keys("y");
    wait_for("#");
    keys("'echo $((6*7))' Enter");
    std::string p = wait_for("\n42\n");
    EXPECT_EQ(p.find("SONG    .FM"), std::string::npos) << p;
    keys("exit Enter");
    p = wait_for("SONG    .FM");
    EXPECT_EQ(p.find("\n42\n"), std::string::npos) << p;
    keys("q");
    wait_for("EXIT=0");
}

TEST_F(TmuxTest, KeysTypedWhileTheShellRanAreNotCommands) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm(test::FmOptions{.title = "Song", .loop = true});
    std::ofstream(dir_ / "TUNE.FM", std::ios::binary) << test::make_fm(test::FmOptions{.title = "Tune", .loop = true});
    const fs::path shell = dir_ / "shell.sh";
    std::ofstream(shell) << "#!/bin/sh\nexec 2>/dev/tty\nexec /bin/sh -i\n";
    fs::permissions(shell, fs::perms::owner_all);
    start("SHELL=" + quoted(shell.string()) + " " + qnkw("QNKW_HOST_PROGRAMS=1", "-G"));
    wait_for("TUNE    .FM");
    keys("h");
    wait_for("COMMAND.COM");
    keys("y");
    wait_for("#");
    keys("'sleep 1; exit' Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    keys("nnbn");  // Next, Back: each would start a piece
    wait_for("TUNE    .FM");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::string p = pane();
    EXPECT_EQ(row(p, 2).find("Song"), std::string::npos) << p;
    EXPECT_EQ(row(p, 2).find("Tune"), std::string::npos) << p;
    keys("q");
    wait_for("EXIT=0");
}

TEST_F(TmuxTest, TheDocumentGoesThroughQnToThePager) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm("Song");
    std::ofstream(dir_ / "SONG.DOC", std::ios::binary) << "\x83\x65\x83\x58\x83\x67\r\n";  // テスト
    const fs::path pager = dir_ / "pager.sh";
    std::ofstream(pager) << "#!/bin/sh\ncat > " << quoted((dir_ / "seen.txt").string()) << "\n";
    fs::permissions(pager, fs::perms::owner_all);
    start("PAGER=" + quoted(pager.string()) + " " + qnkw("QNKW_HOST_PROGRAMS=1", "-G"));
    wait_for("SONG    .FM");
    keys("v");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    std::string seen;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(dir_ / "seen.txt");
        seen.assign(std::istreambuf_iterator<char>(in), {});
        if (!seen.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(seen, "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\n");
    wait_for("SONG    .FM");
    keys("q");
    wait_for("EXIT=0");
}

TEST_F(TmuxTest, TheMachinesPagerShowsTheDocumentAndKeysAfterItAreCommands) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm(test::FmOptions{.title = "Song", .loop = true});
    std::ofstream(dir_ / "SONG.DOC", std::ios::binary) << "\x83\x65\x83\x58\x83\x67\r\nsecond line\r\n";  // テスト
    start(qnkw("", "-G"));
    wait_for("SONG    .FM");
    keys("v");
    std::string p = wait_for("SONG.DOC  1-2 / 2  (END)");
    EXPECT_EQ(row(p, 0), "テスト") << p;
    EXPECT_EQ(row(p, 1), "second line") << p;
    keys("qp");  // the pager ends on Q; P, typed after it, plays the piece
    p = wait_for("Title:");
    wait_for("Song", std::chrono::milliseconds(4000));
    keys("q");
    wait_for("EXIT=0");
}

TEST_F(TmuxTest, TheMachinesShellRunsCommandsAndExitComesBack) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm(test::FmOptions{.title = "Song", .loop = true});
    start(qnkw("", "-G"));
    wait_for("SONG    .FM");
    keys("h");
    wait_for("COMMAND.COM");
    keys("y");
    wait_for("Type EXIT to return.");
    keys("ver Enter");
    wait_for("MS-DOS Version 3.30");
    keys("dir Enter");
    std::string p = wait_for("File(s)");
    EXPECT_NE(p.find("SONG     FM"), std::string::npos) << p;
    keys("nosuch Enter");
    wait_for("Bad command or file name");
    keys("'exit' Enter nnbn");  // what is typed after EXIT is thrown away, not played
    wait_for("SONG    .FM");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    p = pane();
    EXPECT_EQ(row(p, 2).find("Song"), std::string::npos) << p;
    keys("q");
    wait_for("EXIT=0");
}

TEST_F(TmuxTest, ShiftCopyShowsTheMemoryBlocks) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm("Song");
    start(qnkw("", "-G"));
    wait_for("SONG    .FM");
    keys("M-C");  // Alt+SHIFT+C: SHIFT+COPY
    std::string p = wait_for("Press any key to continue");
    EXPECT_NE(p.find("KWS       resident: int 65h sound driver"), std::string::npos) << p;
    EXPECT_NE(p.find("PAL98     resident: palette program"), std::string::npos) << p;
    EXPECT_NE(p.find("MEM       program (this report)"), std::string::npos) << p;
    keys("Space");
    wait_for("SONG    .FM");
    keys("q");
    wait_for("EXIT=0");
}

TEST_F(TmuxTest, ATallerPaneShowsTheChannelViewWhileAPiecePlays) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary)
        << test::make_fm(test::FmOptions{.title = "Song", .loop = true, .channels = 3});
    start(qnkw("", "-G"), 40);
    wait_for("SONG    .FM");
    std::string p = wait_for("not playing");
    EXPECT_EQ(row(p, 25).rfind(" KWS", 0), 0u) << p;
    keys("Enter");
    p = wait_for("3 channels");
    EXPECT_EQ(row(p, 25).rfind(" KWS  SONG.FM  Song", 0), 0u) << p;
    p = wait_for("  3 FM     A4");
    EXPECT_EQ(row(p, 26).rfind("  1 FM     A4", 0), 0u) << p;
    EXPECT_EQ(row(p, 24).find("KWS"), std::string::npos) << "the PC-98 screen is not changed";
    keys("q");
    wait_for("EXIT=0");
}

TEST_F(TmuxTest, WithoutAnAudioDeviceTheTitleAndTheLineAfterQuittingSaySo) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm("Song");
    start("SDL_AUDIODRIVER=nosuch " + ::quoted(qnkw_) + " -G");
    std::string p = wait_for("SONG    .FM");
    EXPECT_EQ(p.find("silent"), std::string::npos) << "never on the PC-98 screen";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string title;
    while (std::chrono::steady_clock::now() < end && title.find("silent") == std::string::npos) {
        title = run(tmux() + " display-message -p -t e2e '#{pane_title}'");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(title.find("QNKW - silent: no audio device"), std::string::npos) << title;
    keys("q");
    p = wait_for("EXIT=0");
    EXPECT_NE(p.find("qnkw: no audio device could be opened; the player ran silently"), std::string::npos) << p;
}

TEST_F(TmuxTest, ChannelsOffHidesTheView) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm("Song");
    start(qnkw("QNKW_CHANNELS=off", "-G"), 40);
    wait_for("SONG    .FM");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pane().find("not playing"), std::string::npos);
    keys("q");
    wait_for("EXIT=0");
}

}  // namespace
