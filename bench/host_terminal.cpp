// bin/qnkw in an 80 x 25 pseudo-terminal on the demo music: CPU time per minute, wake-ups of the
// main thread per second, bytes to the terminal per second and peak memory, idle and while a
// piece plays, and the time from a key to the changed screen reaching the terminal.
// QNKW_BENCH_SECONDS sets each measuring period (default 10).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Child {
    pid_t pid = -1;
    int master = -1;
    size_t bytes = 0;
    std::string tail;  // the latest output, for answering the terminal queries
};

// Reads what the player sent until `until`; answers the device-attributes query like a terminal.
void read_until(Child& c, Clock::time_point until) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left < 0) left = 0;
        pollfd p{c.master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return;
        char buf[8192];
        ssize_t n = ::read(c.master, buf, sizeof buf);
        if (n <= 0) return;
        c.bytes += static_cast<size_t>(n);
        c.tail.append(buf, static_cast<size_t>(n));
        if (c.tail.find("\x1b[c") != std::string::npos) {
            [[maybe_unused]] ssize_t w = ::write(c.master, "\x1b[?62;22c", 10);
            c.tail.clear();
        }
        if (c.tail.size() > 64) c.tail.erase(0, c.tail.size() - 16);
    }
}

struct Sample {
    double cpu_s = 0;          // the whole process
    double main_cpu_s = 0;     // the player's own thread
    long wakeups = 0;          // voluntary context switches of the main thread
    long peak_kb = 0;
};

double stat_cpu(const std::string& path) {
    std::ifstream f(path);
    std::string s((std::istreambuf_iterator<char>(f)), {});
    size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    std::vector<std::string> v;
    while (in >> field) v.push_back(field);
    if (v.size() < 13) return 0;
    return (std::stod(v[11]) + std::stod(v[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long status_field(const std::string& path, const std::string& key) {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

Sample sample(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    Sample s;
    s.cpu_s = stat_cpu(proc + "/stat");
    s.main_cpu_s = stat_cpu(proc + "/task/" + std::to_string(pid) + "/stat");
    s.wakeups = status_field(proc + "/task/" + std::to_string(pid) + "/status", "voluntary_ctxt_switches:");
    s.peak_kb = status_field(proc + "/status", "VmHWM:");
    return s;
}

void report(const char* what, Child& c, double seconds) {
    const Sample a = sample(c.pid);
    const size_t bytes0 = c.bytes;
    read_until(c, Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    const Sample b = sample(c.pid);
    const double per_minute = 60.0 / seconds;
    std::printf("%-8s CPU %.3f s/min (player thread %.3f s/min; idle target < 0.3), wake-ups %.2f/s (target <= 2),"
                " %.1f bytes/s to the terminal (target < 64), peak RSS %.1f MB (target < 20)\n",
                what, (b.cpu_s - a.cpu_s) * per_minute, (b.main_cpu_s - a.main_cpu_s) * per_minute,
                static_cast<double>(b.wakeups - a.wakeups) / seconds,
                static_cast<double>(c.bytes - bytes0) / seconds, static_cast<double>(b.peak_kb) / 1024.0);
}

void send(Child& c, const std::string& keys) {
    [[maybe_unused]] ssize_t n = ::write(c.master, keys.data(), keys.size());
}

}  // namespace

int main() {
    const std::string qnkw = std::string(QNKW_BINARY_DIR) + "/bin/qnkw";
    const fs::path music = fs::path(QNKW_BINARY_DIR) / "music";
    if (!fs::exists(qnkw) || !fs::exists(music)) {
        std::printf("bench_host_terminal: needs %s and %s; skipped\n", qnkw.c_str(), music.c_str());
        return 0;
    }
    const char* env = std::getenv("QNKW_BENCH_SECONDS");
    const double seconds = env ? std::max(1.0, std::atof(env)) : 10.0;

    Child c;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    c.pid = ::forkpty(&c.master, nullptr, nullptr, &ws);
    if (c.pid < 0) {
        std::perror("forkpty");
        return 1;
    }
    if (c.pid == 0) {
        if (::chdir(music.c_str()) != 0) ::_exit(126);
        ::setenv("QNKW_AUDIO", "none", 1);
        ::setenv("QNKW_DISPLAY", "terminal", 1);
        ::setenv("TERM", "xterm-256color", 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
        ::execl(qnkw.c_str(), qnkw.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    read_until(c, Clock::now() + std::chrono::seconds(2));
    std::printf("bench_host_terminal: %.0f s per measurement, graphics-backed main screen, silent audio\n", seconds);
    report("idle", c, seconds);

    // Key to screen: the cursor moves down and up; the time until the first byte of the redraw.
    std::vector<double> latencies;
    for (int i = 0; i < 100; ++i) {
        read_until(c, Clock::now() + std::chrono::milliseconds(30));
        const auto t0 = Clock::now();
        send(c, i % 2 ? "\x1b[A" : "\x1b[B");
        pollfd p{c.master, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("key to screen: p50 %.2f ms, p99 %.2f ms (target p99 < 10), %zu keys\n",
                    latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100], latencies.size());

    send(c, "\x1bOP");  // f.1: play the piece under the cursor
    read_until(c, Clock::now() + std::chrono::seconds(1));
    report("playing", c, seconds);

    ::kill(c.pid, SIGTERM);
    read_until(c, Clock::now() + std::chrono::seconds(3));
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    std::printf("quit on SIGTERM: exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
