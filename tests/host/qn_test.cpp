// bin/qn: a DOS text file (Shift-JIS or UTF-8, CR LF, an end-of-file mark) shown as UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/shell.h"

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command, int* status) { return test::shell_output(command, status); }

TEST(Qn, ShowsTheFileAsUtf8) {
    const std::string qn = std::string(QNKW_BINARY_DIR) + "/bin/qn";
    if (!fs::exists(qn)) GTEST_SKIP() << "no " << qn;
    const fs::path file = fs::temp_directory_path() / ("qn-test-" + std::to_string(::getpid()) + ".DOC");
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    };
    for (const Case& c :
         {Case{"Shift-JIS with CR LF and the end mark", "\x83\x4c\x83\x83\x83\x6e\r\nok\r\n\x1a", "キャハ\nok\n"},
          Case{"half-width katakana", "\xb1\xb2", "ｱｲ"}, Case{"UTF-8 stays", "\xe9\x9f\xb3\n", "音\n"},
          Case{"the PC-98's own codes", "a\x85\x40\x86\x43z", "a!\xe2\x94\x80z"},
          Case{"a code of no character", "a\xeb\x40z", "a\xef\xbf\xbdz"},
          Case{"Shift-JIS that is also valid UTF-8", "\xc3\xbd", "ﾃｽ"},
          Case{"UTF-8 with a byte-order mark", "\xef\xbb\xbf\xe9\x9f\xb3", "音"}}) {
        std::ofstream(file, std::ios::binary) << c.bytes;
        int status = -1;
        EXPECT_EQ(run(qn + " /P /G " + file.string(), &status), c.shown) << c.name;
        EXPECT_EQ(status, 0) << c.name;
    }
    fs::remove(file);
    int status = 0;
    run(qn + " /P " + file.string() + " 2>/dev/null", &status);
    EXPECT_NE(status, 0);
}

}  // namespace
