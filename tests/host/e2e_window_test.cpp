// End to end in a virtual X display: the window opens, SIGUSR1 writes the window's picture as PNG,
// the side commands show the machine's pager, shell and memory report and come back, and SIGTERM
// runs the quit path; without a display, or without SDL2 to load, the player ends at once with
// the reason. Skipped where xvfb-run (or, for the keys, the XTest library) is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fm_builder.h"
#include "tests/support/param_name.h"
#include "tests/support/shell.h"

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

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // The share of the pixels of lines [from, to) that are exactly this colour.
    double share(uint8_t r, uint8_t g, uint8_t b, int from, int to) const {
        long n = 0, all = 0;
        for (int y = std::max(0, from); y < std::min(height, to); ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
                n += p[0] == r && p[1] == g && p[2] == b;
                ++all;
            }
        }
        return all ? static_cast<double>(n) / all : 0;
    }
};

std::optional<Picture> read_picture(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    Picture p;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return p;
}

// Keys for the window through the X server's XTest extension, loaded at run time so the build
// needs none of its headers; keys are X keysyms (letters are their ASCII codes).
class FakeKeyboard {
public:
    static constexpr unsigned long kReturn = 0xFF0D, kScrollLock = 0xFF14, kShift = 0xFFE1;

    bool open(const std::string& display) {
        x11_ = ::dlopen("libX11.so.6", RTLD_NOW);
        xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11_ || !xtst_) return false;
        open_display_ = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11_, "XOpenDisplay"));
        keycode_ = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(::dlsym(x11_, "XKeysymToKeycode"));
        flush_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XFlush"));
        close_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XCloseDisplay"));
        fake_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(xtst_, "XTestFakeKeyEvent"));
        if (!open_display_ || !keycode_ || !flush_ || !close_ || !fake_) return false;
        display_ = open_display_(display.c_str());
        return display_ != nullptr;
    }
    ~FakeKeyboard() {
        if (display_) close_(display_);
    }
    void tap(unsigned long keysym, bool shift = false) {
        const unsigned code = keycode_(display_, keysym), shift_code = keycode_(display_, kShift);
        if (shift) fake_(display_, shift_code, 1, 0);
        fake_(display_, code, 1, 0);
        flush_(display_);
        std::this_thread::sleep_for(40ms);
        fake_(display_, code, 0, 0);
        if (shift) fake_(display_, shift_code, 0, 0);
        flush_(display_);
        std::this_thread::sleep_for(80ms);
    }
    void type(const std::string& text) {
        for (char c : text) tap(static_cast<unsigned char>(c));
    }

private:
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    void* display_ = nullptr;
    void* (*open_display_)(const char*) = nullptr;
    unsigned char (*keycode_)(void*, unsigned long) = nullptr;
    int (*flush_)(void*) = nullptr;
    int (*close_)(void*) = nullptr;
    int (*fake_)(void*, unsigned, int, unsigned long) = nullptr;
};

class WindowE2e : public testing::Test {
protected:
    void SetUp() override {
        qnkw_ = std::string(QNKW_BINARY_DIR) + "/bin/qnkw";
        if (!fs::exists(qnkw_)) GTEST_SKIP() << "no " << qnkw_;
        dir_ = fs::temp_directory_path() / ("qnkw-window-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (player_ > 0) ::kill(player_, SIGKILL);
        if (runner_ > 0) ::waitpid(runner_, nullptr, 0);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    // bin/qnkw in a window on a display of its own; its pid, display and X authority come back.
    void start() {
        if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
        const fs::path info = dir_ / "info";
        runner_ = ::fork();
        ASSERT_GE(runner_, 0);
        if (runner_ == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(126);
            ::setenv("QNKW_DISPLAY", "window", 1);
            ::setenv("QNKW_AUDIO", "none", 1);
            ::setenv("QNKW_SCREENSHOT", (dir_ / "shot.png").c_str(), 1);
            // The display libraries under SDL keep a few blocks to the end: not the player's leaks.
            const char* asan = std::getenv("ASAN_OPTIONS");
            ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
            const std::string script = "echo $$ $DISPLAY $XAUTHORITY > " + info.string() + ".part; mv " +
                                       info.string() + ".part " + info.string() + "; exec " + qnkw_ +
                                       " </dev/null >/dev/null 2>&1";
            ::execlp("xvfb-run", "xvfb-run", "-a", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(wait_until(
            [&] {
                std::ifstream in(info);
                return static_cast<bool>(in >> player_ >> display_ >> authority_);
            },
            10s));
        std::this_thread::sleep_for(1500ms);  // the window's first picture
    }
    std::optional<Picture> screenshot() {
        fs::remove(dir_ / "shot.png");
        ::kill(player_, SIGUSR1);
        wait_until([&] { return fs::exists(dir_ / "shot.png") && fs::file_size(dir_ / "shot.png") > 1000; }, 5s);
        std::this_thread::sleep_for(100ms);
        return read_picture(dir_ / "shot.png");
    }
    // Pictures until one shows what is awaited, or the last one after a few seconds: a slow or
    // loaded machine takes its time to draw the next screen.
    std::optional<Picture> screenshot_until(const std::function<bool(const Picture&)>& shows) {
        std::optional<Picture> shot;
        const auto end = std::chrono::steady_clock::now() + 8s;
        do {
            shot = screenshot();
            if (shot && shows(*shot)) break;
        } while (std::chrono::steady_clock::now() < end);
        return shot;
    }
    int quit() {
        ::kill(player_, SIGTERM);
        int status = -1;
        if (!wait_until([&] { return ::waitpid(runner_, &status, WNOHANG) == runner_; }, 10s)) {
            ADD_FAILURE() << "the player did not quit on SIGTERM";
            ::kill(player_, SIGKILL);
            ::waitpid(runner_, &status, 0);
        }
        runner_ = player_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void side_commands(FakeKeyboard& keys);

    std::string qnkw_;
    fs::path dir_;
    pid_t runner_ = -1, player_ = -1;
    std::string display_, authority_;
};

TEST_F(WindowE2e, ScreenshotOnSigusr1AndQuitOnSigterm) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm("Song");
    start();
    const auto shot = screenshot();
    ASSERT_TRUE(shot);
    EXPECT_GE(shot->width, 640);
    EXPECT_GE(shot->height, 400);
    EXPECT_EQ(quit(), 0);
}

TEST_F(WindowE2e, TheSideCommandsShowTheMachinesProgramsAndComeBack) {
    std::ofstream(dir_ / "SONG.FM", std::ios::binary) << test::make_fm("Song");
    std::ofstream(dir_ / "SONG.DOC", std::ios::binary) << "about the song\r\n";
    start();
    ::setenv("XAUTHORITY", authority_.c_str(), 1);
    {
        // Closed before the player quits: the display goes with it, and Xlib ends a process
        // whose connection breaks.
        FakeKeyboard keys;
        if (!keys.open(display_)) {
            quit();
            GTEST_SKIP() << "no XTest to type into the window";
        }
        side_commands(keys);
    }
    EXPECT_EQ(quit(), 0);
}

void WindowE2e::side_commands(FakeKeyboard& keys) {
    const auto main_screen = screenshot();
    ASSERT_TRUE(main_screen);
    const int h = main_screen->height;
    // The pager's status line is cyan, reversed, on the picture's last text row.
    const int status_top = h * 384 / 400, status_bottom = h;
    const auto status = [&](const Picture& p) { return p.share(0, 255, 255, status_top, status_bottom); };
    const auto black = [&](const Picture& p) { return p.share(0, 0, 0, 0, h); };
    EXPECT_LT(status(*main_screen), 0.5);

    keys.type("v");
    auto shot = screenshot_until([&](const Picture& p) { return status(p) > 0.5; });
    ASSERT_TRUE(shot);
    EXPECT_GT(status(*shot), 0.5) << "the pager's status line";
    keys.type("q");
    shot = screenshot_until([&](const Picture& p) { return status(p) < 0.5; });
    ASSERT_TRUE(shot);
    EXPECT_LT(status(*shot), 0.5) << "the main screen again";

    keys.type("h");
    std::this_thread::sleep_for(300ms);
    keys.type("y");
    keys.type("ver");
    keys.tap(FakeKeyboard::kReturn);
    shot = screenshot_until([&](const Picture& p) { return black(p) > 0.9; });
    ASSERT_TRUE(shot);
    EXPECT_GT(black(*shot), 0.9) << "the shell's black screen with a few lines";
    keys.type("exit");
    keys.tap(FakeKeyboard::kReturn);
    shot = screenshot_until([&](const Picture& p) { return black(p) < 0.5; });
    ASSERT_TRUE(shot);
    EXPECT_LT(black(*shot), 0.5) << "the main screen again";

    keys.tap(FakeKeyboard::kScrollLock, true);  // SHIFT+COPY
    shot = screenshot_until([&](const Picture& p) { return black(p) > 0.8; });
    ASSERT_TRUE(shot);
    EXPECT_GT(black(*shot), 0.8) << "the memory report";
    // The report reads its key once it has drawn its page; a slow machine may still be drawing.
    std::this_thread::sleep_for(300ms);
    keys.type(" ");
    shot = screenshot_until([&](const Picture& p) { return black(p) < 0.5; });
    ASSERT_TRUE(shot);
    EXPECT_LT(black(*shot), 0.5) << "the main screen again";
}

TEST(WindowWithoutDisplay, EndsAtOnceWithTheReason) {
    const std::string qnkw = std::string(QNKW_BINARY_DIR) + "/bin/qnkw";
    if (!fs::exists(qnkw)) GTEST_SKIP() << "no " << qnkw;
    for (const char* display : {"", "DISPLAY=:999"}) {
        const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + display +
                                    " QNKW_DISPLAY=window QNKW_AUDIO=none timeout 5 " + qnkw +
                                    " </dev/null 2>&1; echo EXIT=$?";
        const std::string out = test::shell_output(command);
        EXPECT_NE(out.find("qnkw: "), std::string::npos) << out;
        EXPECT_NE(out.find(*display ? "cannot be opened" : "neither DISPLAY nor WAYLAND_DISPLAY"), std::string::npos)
            << out;
        EXPECT_NE(out.find("EXIT=1"), std::string::npos) << out;
        EXPECT_EQ(out.find("XDG_RUNTIME_DIR"), std::string::npos) << out;
    }
}

// SDL2 is loaded only when wanted: where it cannot be (here a file of its name that is no library,
// found first on LD_LIBRARY_PATH), the window ends with the reason and the music plays unheard
// (with SDL, its dummy driver would have a device).
struct NoSdl {
    const char* name;
    const char* run;  // environment and input of the player
    const char* said;
    int status;
};
void PrintTo(const NoSdl& c, std::ostream* os) { *os << c.name; }

class WithoutSdl : public testing::TestWithParam<NoSdl> {};

TEST_P(WithoutSdl, SaysWhyAndGoesOnWhereItCan) {
    const std::string qnkw = std::string(QNKW_BINARY_DIR) + "/bin/qnkw";
    if (!fs::exists(qnkw)) GTEST_SKIP() << "no " << qnkw;
    const fs::path dir = fs::path(testing::TempDir()) / ("qnkw-nosdl-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "libSDL2-2.0.so.0") << "not a library\n";
    const std::string command = "cd " + dir.string() + " && export LD_LIBRARY_PATH=" + dir.string() + " && " +
                                GetParam().run + " timeout 5 " + qnkw + " 2>&1; echo EXIT=$?";
    const std::string out = test::shell_output(command);
    fs::remove_all(dir);
    EXPECT_NE(out.find(GetParam().said), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=" + std::to_string(GetParam().status)), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, WithoutSdl,
                         testing::Values(NoSdl{"window", "DISPLAY=:999 QNKW_DISPLAY=window QNKW_AUDIO=none </dev/null",
                                               "qnkw: the window cannot be opened: libSDL2-2.0.so.0 cannot be loaded (",
                                               1},
                                         NoSdl{"audio", "printf q | SDL_AUDIODRIVER=dummy QNKW_DISPLAY=none",
                                               "qnkw: no audio device could be opened; the player ran silently", 0}),
                         test::RowName());

}  // namespace
