// Standard error goes to the log while the terminal is the player's, to the terminal while a
// child program has it, and a crash shows the log's last lines where standard error went before.
#include "host/run/stderr_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/run/signals.h"

namespace {

namespace fs = std::filesystem;

struct Ended {
    std::string stderr_text;  // what reached the original standard error
    std::string log;
    int status = 0;
};

// Runs `body` in a child whose standard error is a pipe, with the log at a temporary path.
Ended run_child(void (*body)(const std::string& log_path)) {
    const fs::path log = fs::temp_directory_path() / ("qnkw-stderr-test-" + std::to_string(::getpid()) + ".log");
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[1]);
        body(log.string());
        ::_exit(0);
    }
    ::close(fds[1]);
    Ended e;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) e.stderr_text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, &e.status, 0);
    std::ifstream in(log);
    e.log.assign(std::istreambuf_iterator<char>(in), {});
    std::error_code ec;
    fs::remove(log, ec);
    return e;
}

TEST(StderrLog, MessagesGoToTheLogExceptWhileAChildHasTheTerminal) {
    Ended e = run_child([](const std::string& path) {
        if (!host::stderr_log::divert(path)) ::_exit(2);
        std::fputs("audio device: no card\n", stderr);
        host::stderr_log::suspend();
        std::fputs("child prompt\n", stderr);
        host::stderr_log::resume();
        std::fputs("again\n", stderr);
        host::stderr_log::end();
        std::fputs("after\n", stderr);
    });
    ASSERT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0);
    EXPECT_EQ(e.stderr_text, "child prompt\nafter\n");
    EXPECT_EQ(e.log, "audio device: no card\nagain\n");
}

TEST(StderrLog, ACrashShowsTheLastMessages) {
    Ended e = run_child([](const std::string& path) {
        host::signals::install();
        if (!host::stderr_log::divert(path)) ::_exit(2);
        std::fputs("fatal: out of cheese\n", stderr);
        std::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(e.status));
    EXPECT_NE(e.stderr_text.find("qnkw: the last messages, from "), std::string::npos) << e.stderr_text;
    EXPECT_NE(e.stderr_text.find("fatal: out of cheese\n"), std::string::npos) << e.stderr_text;
}

}  // namespace
