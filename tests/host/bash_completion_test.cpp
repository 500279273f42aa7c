// The bash completion of qnkw and the tools, run by bash with bash-completion on a small
// directory: which words each command line is offered. Skipped where bash-completion is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scenario.h"
#include "tests/support/shell.h"

namespace {

constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";

struct CompletionCase {
    const char* what;
    std::vector<std::string> words;  // as readline splits them; "@" stands for the directory's path
    std::vector<std::string> offered;
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.what; }

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string replaced(std::string s, const std::string& path) {
    const size_t at = s.find('@');
    return at == std::string::npos || s.rfind("-@", 0) == 0 ? s : s.replace(at, 1, path);
}

class BashCompletion : public testing::TestWithParam<CompletionCase> {};

TEST_P(BashCompletion, Offers) {
    if (!std::filesystem::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
    const CompletionCase& c = GetParam();
    test::TempDir dir;
    for (const char* name : {"SONG.FM", "other.fm", "a.mml", "b.vgz", "c.wav", "notes.txt", "d.mid"})
        dir.add(test::file(name));
    dir.add(test::directory("music"));

    std::string words;
    for (const std::string& w : c.words) words += " " + quoted(replaced(w, dir.path()));
    const std::string script =
        "source " + std::string(kBashCompletion) +
        "; source " QNKW_SOURCE_DIR
        "/dist/qnkw.bash-completion; "
        "set --" +
        words +
        "; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; "
        "COMP_POINT=${#COMP_LINE}; fn=$(complete -p \"$1\" | sed 's/.*-F \\([^ ]*\\).*/\\1/'); "
        "\"$fn\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\" 2>/dev/null; "
        "printf '%s\\n' \"${COMPREPLY[@]}\"";
    const std::string command = "cd " + quoted(dir.path()) + " && bash --norc --noprofile -c " + quoted(script);
    int status = 0;
    const std::string out = test::shell_output(command, &status);
    ASSERT_EQ(status, 0) << out;

    std::vector<std::string> got;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) got.push_back(line);
    std::vector<std::string> expected;
    for (const std::string& o : c.offered) expected.push_back(replaced(o, dir.path()));
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BashCompletion,
    testing::Values(CompletionCase{"qnkw's options",
                                   {"qnkw", "-"},
                                   {"-G", "-H", "-0", "-1", "-2", "-3", "-P", "-@", "-!", "--help", "--version"}},
                    CompletionCase{"start pieces by their DOS names", {"qnkw", "-@"}, {"-@SONG.FM", "-@OTHER.FM"}},
                    CompletionCase{"a start piece typed in lower case", {"qnkw", "-!o"}, {"-!OTHER.FM"}},
                    CompletionCase{"a directory, relative", {"qnkw", "mu"}, {"music/"}},
                    CompletionCase{"a piece is not a path", {"qnkw", "SO"}, {}},
                    CompletionCase{"a host path after the drive letter", {"qnkw", "C", ":", "@/mu"}, {"@/music/"}},
                    CompletionCase{"fmc's sources", {"fmc", ""}, {"a.mml", "music"}},
                    CompletionCase{"fmc --doc takes any text", {"fmc", "--doc", "n"}, {"notes.txt"}},
                    CompletionCase{"fmc's output", {"fmc", "a.mml", "-o", ""}, {"SONG.FM", "other.fm", "music"}},
                    CompletionCase{"fmdump's flag", {"fmdump", "--"}, {"--events"}},
                    CompletionCase{"fmimport's logs and MIDI files", {"fmimport", ""}, {"b.vgz", "d.mid", "music"}},
                    CompletionCase{"fmimport's flags", {"fmimport", "-"}, {"-o", "-f", "-h", "--help"}},
                    CompletionCase{
                        "fmrender's inputs", {"fmrender", ""}, {"SONG.FM", "other.fm", "b.vgz", "d.mid", "music"}},
                    CompletionCase{"fmrender's rates", {"fmrender", "b.vgz", "-r", "2"}, {"22050"}},
                    CompletionCase{"fmrender's bits", {"fmrender", "b.vgz", "-b", ""}, {"8", "16"}},
                    CompletionCase{"fmrender's output", {"fmrender", "b.vgz", "-o", ""}, {"c.wav", "music"}},
                    CompletionCase{"fmexport's pieces", {"fmexport", ""}, {"SONG.FM", "other.fm", "music"}},
                    CompletionCase{"qn's options", {"qn", "-"}, {"-P", "-G"}}));

}  // namespace
