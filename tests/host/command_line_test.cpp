// The command line as a Linux user types it: words in Shift-JIS, host directories and music
// files in their DOS form, --help and --version; and bin/qnkw run on such a line.
#include "host/run/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "machine/dos/dos.h"
#include "machine/machine.h"
#include "tests/support/fm_builder.h"
#include "tests/support/scenario.h"
#include "tests/support/shell.h"

namespace {

namespace fs = std::filesystem;

struct LineCase {
    const char* what;
    std::vector<std::string> args;      // "$" stands for the temporary root
    std::vector<std::string> expected;  // the program's words
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

class HostCommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(HostCommandLine, GivesTheProgramDosWords) {
    const LineCase& c = GetParam();
    test::TempDir root;
    root.add(test::directory("home/me/music"));
    root.add(test::directory("home/me/\xe6\x97\xa5\xe6\x9c\xac\xe3\x81\xae\xe6\x9b\xb2"));  // 日本の曲
    root.add(test::file("home/me/music/Song.FM", test::make_fm("S")));
    root.add(test::file("home/me/music/A long piece.FM", test::make_fm("L")));
    root.add(test::directory("P"));
    machine::MachineConfig config;
    config.drives = {{'C', root.path()}};
    config.start_directory = root.path();
    machine::Machine m(config);
    auto rooted = [&](std::vector<std::string> words) {
        for (std::string& w : words) {
            if (w.find('$') != std::string::npos) w.replace(w.find('$'), 1, root.path());
        }
        return words;
    };
    const host::CommandLine line = host::host_command_line(rooted(c.args), m.dos());
    EXPECT_EQ(line.action, host::CommandLine::Action::Run);
    EXPECT_EQ(line.words, rooted(c.expected)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostCommandLine,
    testing::Values(
        LineCase{"options stay options", {"-G", "/p", "-2"}, {"-G", "/p", "-2"}},
        LineCase{"an absolute directory", {"$/home/me/music"}, {"C:\\HOME\\ME\\MUSIC"}},
        LineCase{"with a trailing slash", {"-P", "$/home/me/music/"}, {"-P", "C:\\HOME\\ME\\MUSIC"}},
        LineCase{"a Japanese directory",
                 {"$/home/me/\xe6\x97\xa5\xe6\x9c\xac\xe3\x81\xae\xe6\x9b\xb2"},
                 {"C:\\HOME\\ME\\\x93\xfa\x96\x7b\x82\xcc\x8b\xc8"}},
        LineCase{"a directory named P", {"$/P"}, {"C:\\P"}},
        LineCase{"a music file: its directory, the cursor on it",
                 {"-2", "$/home/me/music/Song.FM"},
                 {"-2", "-@SONG.FM", "C:\\HOME\\ME\\MUSIC"}},
        LineCase{"a long-named file by its alias",
                 {"$/home/me/music/A long piece.FM"},
                 {"-@ALONG~MG.FM", "C:\\HOME\\ME\\MUSIC"}},
        LineCase{"only the first file counts",
                 {"$/home/me/music/Song.FM", "$/home/me/music/A long piece.FM"},
                 {"-@SONG.FM", "C:\\HOME\\ME\\MUSIC", "$/home/me/music/A long piece.FM"}},
        LineCase{"words in Shift-JIS",
                 {"-@\xef\xbc\xa1\xef\xbc\xa2.FM", "\xe6\x9b\xb2"},  // -@ＡＢ.FM 曲
                 {"-@\x82\x60\x82\x61.FM", "\x8b\xc8"}},
        LineCase{"no Shift-JIS form, or no UTF-8: '?'", {"-@\xf0\x9f\x98\x80.FM", "caf\xe9"}, {"-@?.FM", "caf?"}},
        LineCase{"a missing path stays as typed", {"$/nowhere"}, {"$/nowhere"}}));

TEST(HostCommandLine, HelpAndVersionComeFromTheHost) {
    machine::Machine m;
    EXPECT_EQ(host::host_command_line({"-G", "--help"}, m.dos()).action, host::CommandLine::Action::Help);
    EXPECT_EQ(host::host_command_line({"--version"}, m.dos()).action, host::CommandLine::Action::Version);
    const std::string usage = host::host_usage();
    for (const char* part : {"QNKW_DISPLAY", "QNKW_AUDIO", "QNKW_HOME", "qnkw-<uid>.log", "Space"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(host::host_version("1.2.3"), "qnkw 1.2.3\n");
}

// bin/qnkw without a screen, keys from a pipe; returns its exit status.
int run_qnkw(const std::string& arguments, const std::string& keys, std::string* out = nullptr) {
    const std::string qnkw = std::string(QNKW_BINARY_DIR) + "/bin/qnkw";
    const std::string command =
        "printf '" + keys + "' | QNKW_DISPLAY=none QNKW_AUDIO=none " + qnkw + " " + arguments + " 2>/dev/null";
    int status = 0;
    const std::string printed = test::shell_output(command, &status);
    if (status == -1) return -1;
    if (out) out->append(printed);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class QnkwLine : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(std::string(QNKW_BINARY_DIR) + "/bin/qnkw")) GTEST_SKIP() << "no bin/qnkw";
        dir_.add(test::file("music/A.FM", test::make_fm("A")));
        dir_.add(test::file("music/B.FM", test::make_fm("B")));
    }
    test::TempDir dir_;
};

TEST_F(QnkwLine, AnAbsoluteDirectoryIsWhereItPlays) {
    // W renders the piece under the cursor into the current directory: the one named.
    EXPECT_EQ(run_qnkw("-G " + dir_.path_of("music"), "wy q"), 0);
    EXPECT_TRUE(dir_.exists("music/A.WAV"));
}

TEST_F(QnkwLine, AMusicFileOpensItsDirectoryOnIt) {
    EXPECT_EQ(run_qnkw("-G " + dir_.path_of("music/B.FM"), "wy q"), 0);
    EXPECT_TRUE(dir_.exists("music/B.WAV"));
    EXPECT_FALSE(dir_.exists("music/A.WAV"));
}

TEST_F(QnkwLine, HelpAndVersionPrintAndEnd) {
    std::string help, version;
    EXPECT_EQ(run_qnkw("--help", "", &help), 0);
    EXPECT_NE(help.find("QNKW_DISPLAY"), std::string::npos) << help;
    EXPECT_EQ(run_qnkw("--version", "", &version), 0);
    EXPECT_EQ(version, std::string("qnkw ") + QNKW_VERSION + "\n");
}

}  // namespace
