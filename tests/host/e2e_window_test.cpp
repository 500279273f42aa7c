// End to end in a virtual X display: the window opens, SIGUSR1 writes the composed frame as PNG,
// and SIGTERM runs the quit path. Skipped where xvfb-run is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/fm_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

TEST(WindowE2e, ScreenshotOnSigusr1AndQuitOnSigterm) {
    const std::string qnkw = std::string(QNKW_BINARY_DIR) + "/bin/qnkw";
    if (!fs::exists(qnkw)) GTEST_SKIP() << "no " << qnkw;
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const fs::path dir = fs::temp_directory_path() / ("qnkw-window-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "SONG.FM", std::ios::binary) << test::make_fm("Song");
    const fs::path shot = dir / "shot.png";
    const fs::path pid_file = dir / "pid";

    pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::setenv("QNKW_DISPLAY", "window", 1);
        ::setenv("QNKW_AUDIO", "none", 1);
        ::setenv("QNKW_SCREENSHOT", shot.c_str(), 1);
        // The display libraries under SDL keep a few blocks to the end: not the player's leaks.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        // The player's own pid, for the signals, through a shell that execs it.
        const std::string script = "echo $$ > " + pid_file.string() + "; exec " + qnkw + " </dev/null >/dev/null 2>&1";
        ::execlp("xvfb-run", "xvfb-run", "-a", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_t player = -1;
    ASSERT_TRUE(wait_until([&] {
        std::ifstream in(pid_file);
        return static_cast<bool>(in >> player);
    }, 10s));
    std::this_thread::sleep_for(1500ms);  // the window opens at the first wait for a key
    ::kill(player, SIGUSR1);
    EXPECT_TRUE(wait_until([&] { return fs::exists(shot) && fs::file_size(shot) > 1000; }, 5s));
    if (fs::exists(shot)) {
        std::ifstream png(shot, std::ios::binary);
        char magic[8] = {};
        png.read(magic, 8);
        EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    }
    ::kill(player, SIGTERM);
    int status = -1;
    if (!wait_until([&] { return ::waitpid(runner, &status, WNOHANG) == runner; }, 10s)) {
        ADD_FAILURE() << "the player did not quit on SIGTERM";
        ::kill(player, SIGKILL);
        ::waitpid(runner, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
