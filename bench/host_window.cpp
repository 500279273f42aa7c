// bin/qnkw in a window on a virtual X display (Xvfb) on the demo music: CPU time (share of a core)
// and wake-ups of the main thread per second, idle and while a piece plays with the channel view
// shown below the picture. Skipped where Xvfb is missing. QNKW_BENCH_SECONDS sets each period.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

void report(const char* what, const bench_host::Measured& m, const char* target) {
    std::printf(
        "%-28s CPU %.3f %% of a core in all (target %s; the player thread %.3f %%), wake-ups %.2f/s,"
        " peak RSS %.1f MB\n",
        what, m.core_percent, target, m.main_core_percent, m.wakeups_per_s, m.peak_mb);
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
    const pid_t xvfb = spawn("Xvfb", {display, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"}, {}, {});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("bench_host_window: %.0f s per measurement on Xvfb %s, graphics-backed main screen, silent audio\n",
                seconds, display.c_str());

    const std::vector<std::pair<std::string, std::string>> env = {
        {"DISPLAY", display}, {"QNKW_DISPLAY", "window"}, {"QNKW_AUDIO", "none"}, {"QNKW_CHANNELS", "on"}};
    const pid_t idle = spawn(qnkw, {}, music, env);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    report("window idle", bench_host::measure(idle, seconds, nullptr), "<= 0.3 %, peak RSS <= 40 MB");
    end(idle);

    const pid_t playing = spawn(qnkw, {"-P"}, music, env);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    report("window playing, channel view", bench_host::measure(playing, seconds, nullptr), "none");
    end(playing);
    end(xvfb);
    return 0;
}
