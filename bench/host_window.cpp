// bin/qnkw in a window on a virtual X display (Xvfb) on the demo music: CPU time (share of a core),
// wake-ups of the main thread and frames presented per second, idle and while a piece plays with
// the channel view shown below the picture. Presents are counted as the changes of Xvfb's screen,
// which it keeps in a file, looked at every 4 ms. Skipped where Xvfb is missing.
// QNKW_BENCH_SECONDS sets each period.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/host_measure.h"

namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
            const std::vector<std::pair<std::string, std::string>>& env) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
}

void end(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Counts the changes of Xvfb's screen file while `measure` runs: the frames the window presented.
template <class Measure>
auto with_presents(const fs::path& screen, double seconds, double& presents_per_s, Measure measure) {
    presents_per_s = -1;
    const int fd = ::open(screen.c_str(), O_RDONLY);
    const size_t size = fd >= 0 ? static_cast<size_t>(fs::file_size(screen)) : 0;
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    std::atomic<bool> done{false};
    long changes = 0;
    std::thread watch([&] {
        if (map == MAP_FAILED) return;
        std::vector<char> last(static_cast<const char*>(map), static_cast<const char*>(map) + size);
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            if (std::memcmp(last.data(), map, size) == 0) continue;
            std::memcpy(last.data(), map, size);
            ++changes;
        }
    });
    auto measured = measure();
    done = true;
    watch.join();
    if (map != MAP_FAILED) {
        ::munmap(map, size);
        presents_per_s = static_cast<double>(changes) / seconds;
    }
    if (fd >= 0) ::close(fd);
    return measured;
}

void report(const char* what, const bench_host::Measured& m, double presents_per_s, const char* target) {
    std::printf(
        "%-28s CPU %.3f %% of a core in all (target %s; the player thread %.3f %%), wake-ups %.2f/s,"
        " presents %.2f/s, peak RSS %.1f MB\n",
        what, m.core_percent, target, m.main_core_percent, m.wakeups_per_s, presents_per_s, m.peak_mb);
}

}  // namespace

int main() {
    const std::string qnkw = std::string(QNKW_BINARY_DIR) + "/bin/qnkw";
    const fs::path music = fs::path(QNKW_BINARY_DIR) / "music";
    if (!fs::exists(qnkw) || !fs::exists(music) || std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
        std::printf("bench_host_window: needs %s, %s and Xvfb; skipped\n", qnkw.c_str(), music.c_str());
        return 0;
    }
    const double seconds = bench_host::seconds_from_environment();
    const std::string display = ":" + std::to_string(150 + ::getpid() % 100);
    const fs::path fbdir = fs::temp_directory_path() / ("qnkw-bench-xvfb-" + std::to_string(::getpid()));
    fs::create_directories(fbdir);
    const fs::path screen = fbdir / "Xvfb_screen0";
    const pid_t xvfb =
        spawn("Xvfb", {display, "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-fbdir", fbdir.string()}, {}, {});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("bench_host_window: %.0f s per measurement on Xvfb %s, graphics-backed main screen, silent audio\n",
                seconds, display.c_str());

    const std::vector<std::pair<std::string, std::string>> env = {
        {"DISPLAY", display}, {"QNKW_DISPLAY", "window"}, {"QNKW_AUDIO", "none"}, {"QNKW_CHANNELS", "on"}};
    const pid_t idle = spawn(qnkw, {}, music, env);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double presents = 0;
    const bench_host::Measured quiet =
        with_presents(screen, seconds, presents, [&] { return bench_host::measure(idle, seconds, nullptr); });
    report("window idle", quiet, presents, "<= 0.3 %, peak RSS <= 40 MB, presents about 1/s");
    end(idle);

    const pid_t playing = spawn(qnkw, {"-P"}, music, env);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const bench_host::Measured busy =
        with_presents(screen, seconds, presents, [&] { return bench_host::measure(playing, seconds, nullptr); });
    report("window playing, channel view", busy, presents, "none");
    end(playing);
    end(xvfb);
    std::error_code ec;
    fs::remove_all(fbdir, ec);
    return 0;
}
