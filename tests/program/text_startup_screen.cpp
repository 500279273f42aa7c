// The text main screen as the whole program's start-up draws it, compared with its golden.
#include <gtest/gtest.h>

#include "tests/program/core_fixture.h"
#include "tests/program/text_fixture.h"

namespace {

TEST(StartupScreen, SevenFilesTextOnly) {
    core_test::Player p(core_test::songs(7));
    machine::TextScreen shown;
    p.keys().wait_polls(core_test::kSettle).then([&](machine::Machine& m) { shown = m.screen(); });
    p.keys().type("q");
    EXPECT_EQ(p.run("-G"), 0);
    text_test::expect_golden("startup_7_files", shown);
}

}  // namespace
