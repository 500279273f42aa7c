// bin/qnkw in an 80 x 25 pseudo-terminal, for the cost of sound: CPU and wake-ups of every thread of
// the process and of the sound server, bytes to the terminal and peak memory, idle and while a 5-channel and a
// 16-channel piece play; silent, through SDL's dummy audio driver and, when a sound server
// runs, through it; the time from a key to the changed screen; how long `qnkw -H` takes; and
// cmus beside it on the same pieces when it is installed.
// QNKW_BENCH_SECONDS sets each measuring period (default 10); QNKW_BENCH_QNKW another player binary.
#include <dirent.h>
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
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sound_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Child {
    pid_t pid = -1;
    int master = -1;
    size_t bytes = 0;
    std::string tail;  // the latest output, for answering the terminal queries
};

// Reads what the child sent until `until`; answers the device-attributes query like a terminal.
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

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

long status_field(const std::string& path, const std::string& key) {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

std::vector<std::string> tasks(pid_t pid) {
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    return out;
}

// Every live thread of the processes: CPU from the scheduler's own count (nanoseconds, where
// the clock-tick fields would round 0.05 % of a core to nothing) and voluntary context switches.
struct Usage {
    struct Thread {
        double cpu_s = 0;
        long wakeups = 0;
    };
    std::map<std::string, Thread> threads;  // by /proc path
    long peak_kb = 0;
};

Usage usage(const std::vector<pid_t>& pids) {
    Usage u;
    for (pid_t pid : pids) {
        for (const std::string& t : tasks(pid)) {
            std::istringstream in(slurp(t + "/schedstat"));
            double ns = 0;
            in >> ns;
            u.threads[t] = {ns / 1e9, status_field(t + "/status", "voluntary_ctxt_switches:")};
        }
        u.peak_kb += status_field("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
    }
    return u;
}

// What the threads alive at the end did since the start (all of it for a thread started
// meanwhile); `ended` when a thread ended meanwhile, whose share is then missing.
struct Delta {
    double cpu_s = 0;
    long wakeups = 0;
    bool ended = false;
};

Delta delta(const Usage& a, const Usage& b) {
    Delta d;
    for (const auto& [t, now] : b.threads) {
        const auto before = a.threads.find(t);
        const Usage::Thread then = before == a.threads.end() ? Usage::Thread{} : before->second;
        d.cpu_s += now.cpu_s - then.cpu_s;
        d.wakeups += now.wakeups - then.wakeups;
    }
    for (const auto& [t, then] : a.threads) d.ended = d.ended || !b.threads.count(t);
    return d;
}

// The sound servers running now (PulseAudio, PipeWire): their cost counts with the player's.
std::vector<pid_t> sound_servers() {
    std::vector<pid_t> out;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::string comm = slurp("/proc/" + std::to_string(pid) + "/comm");
            while (!comm.empty() && comm.back() == '\n') comm.pop_back();
            if (comm == "pulseaudio" || comm == "pipewire" || comm == "pipewire-pulse") out.push_back(pid);
        }
        ::closedir(d);
    }
    return out;
}

struct Targets {
    double cpu_percent;  // of one core, process and sound server together
    double wakeups;      // a second, all threads of both
};

void report(const char* what, Child& c, double seconds, const std::vector<pid_t>& servers, Targets goal) {
    const Usage a = usage({c.pid}), sa = usage(servers);
    const size_t bytes0 = c.bytes;
    read_until(c, Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    const Usage b = usage({c.pid}), sb = usage(servers);
    const Delta own = delta(a, b), server = delta(sa, sb);
    const double cpu = 100 * own.cpu_s / seconds, wake = static_cast<double>(own.wakeups) / seconds;
    const double scpu = 100 * server.cpu_s / seconds, swake = static_cast<double>(server.wakeups) / seconds;
    std::printf(
        "  %-14s CPU %.3f %% + server %.3f %% = %.3f %% (target <= %.2f), wake-ups %.1f/s + server %.1f/s ="
        " %.1f/s (target <= %.0f), %zu threads, %.1f bytes/s to the terminal, peak RSS %.1f MB%s\n",
        what, cpu, scpu, cpu + scpu, goal.cpu_percent, wake, swake, wake + swake, goal.wakeups, b.threads.size(),
        static_cast<double>(c.bytes - bytes0) / seconds, static_cast<double>(b.peak_kb) / 1024.0,
        own.ended || server.ended ? " (a thread ended meanwhile: its share is missing)" : "");
}

void send(Child& c, const std::string& keys) {
    [[maybe_unused]] ssize_t n = ::write(c.master, keys.data(), keys.size());
}

Child spawn(const fs::path& dir, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    Child c;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    c.pid = ::forkpty(&c.master, nullptr, nullptr, &ws);
    if (c.pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::setenv("TERM", "xterm-256color", 1);
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return c;
}

void end(Child& c, int sig) {
    ::kill(c.pid, sig);
    const auto until = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (::waitpid(c.pid, &status, WNOHANG) == 0 && Clock::now() < until)
        read_until(c, Clock::now() + std::chrono::milliseconds(20));
    if (::waitpid(c.pid, &status, WNOHANG) == 0) {
        ::kill(c.pid, SIGKILL);
        ::waitpid(c.pid, &status, 0);
    }
    ::close(c.master);
}

void key_latency(Child& c) {
    std::vector<double> latencies;
    for (int i = 0; i < 100; ++i) {
        read_until(c, Clock::now() + std::chrono::milliseconds(30));
        const auto t0 = Clock::now();
        send(c, i % 2 ? "\x1b[A" : "\x1b[B");
        pollfd p{c.master, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0)
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("  key to screen: p50 %.2f ms, p99 %.2f ms (target p99 < 10), %zu keys\n",
                    latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100], latencies.size());
}

// How long the sound goes on after `stop()`: the sound server's default sink recorded from just
// before, the time after the last sound counted back from the recording's end (within the
// recorder's 20 ms latency). An idle sink records nothing, so a stream of silence keeps it going
// meanwhile. Negative when it cannot be measured.
template <class Stop>
double stop_heard_after_ms(Child& c, Stop stop) {
    const fs::path raw = fs::temp_directory_path() / ("qnkw-bench-stop-" + std::to_string(::getpid()) + ".raw");
    const std::vector<std::string> format = {"--raw", "--format=s16le", "--rate=44100", "--channels=2"};
    std::vector<std::string> play = {"pacat", "--playback"},
                             record = {"parec", "-d", "@DEFAULT_MONITOR@", "--latency-msec=20"};
    play.insert(play.end(), format.begin(), format.end());
    play.push_back("/dev/zero");
    record.insert(record.end(), format.begin(), format.end());
    const pid_t silence = test::start_program(play, "/dev/null");
    const pid_t rec = test::start_program(record, raw);
    if (rec < 0 || silence < 0) return -1;
    // The recorder takes a while to deliver: the stop comes once half a second has been recorded.
    const auto limit = Clock::now() + std::chrono::seconds(5);
    std::error_code size_error;
    while (Clock::now() < limit && (fs::file_size(raw, size_error) < 44100 * 4 / 2 || size_error))
        read_until(c, Clock::now() + std::chrono::milliseconds(50));
    const auto sent = Clock::now();
    stop();
    read_until(c, Clock::now() + std::chrono::milliseconds(2000));
    const auto ended = Clock::now();
    test::end_program(rec);
    test::end_program(silence);
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::error_code ec;
    fs::remove(raw, ec);
    size_t frames = bytes.size() / 4, last = 0;
    for (size_t i = 0; i < frames; ++i) {
        int16_t l = 0, r = 0;
        std::memcpy(&l, bytes.data() + 4 * i, 2);
        std::memcpy(&r, bytes.data() + 4 * i + 2, 2);
        if (std::abs(l) > 8 || std::abs(r) > 8) last = i + 1;
    }
    if (last == 0) return -1;
    const double quiet_ms = 1000.0 * static_cast<double>(frames - last) / 44100;
    // The recorder's own latency makes a prompt stop come out a few milliseconds early.
    return std::max(0.0, std::chrono::duration<double, std::milli>(ended - sent).count() - quiet_ms);
}

// Idle, then the 5-channel piece, then the 16-channel one.
void run_player(const std::string& qnkw, const fs::path& music, const char* audio, const std::vector<std::string>& env,
                double seconds, bool latency) {
    const std::vector<pid_t> servers = std::string(audio) == "sound server" ? sound_servers() : std::vector<pid_t>{};
    Child c = spawn(music, {qnkw}, env);
    if (c.pid < 0) {
        std::perror("forkpty");
        return;
    }
    std::printf("qnkw, audio: %s\n", audio);
    read_until(c, Clock::now() + std::chrono::seconds(2));
    report("idle", c, seconds, servers, {0.05, 2});
    if (latency) key_latency(c);
    send(c, "\x1bOP");  // f.1: the piece under the cursor, CANON.FM
    read_until(c, Clock::now() + std::chrono::seconds(1));
    report("playing 5 ch", c, seconds, servers, {0.45, 40});
    send(c, "\x1b[B");
    read_until(c, Clock::now() + std::chrono::milliseconds(200));
    send(c, "\x1bOP");
    read_until(c, Clock::now() + std::chrono::seconds(1));
    report("playing 16 ch", c, seconds, servers, {1.0, 40});
    if (!servers.empty()) {
        const double ms = stop_heard_after_ms(c, [&] { send(c, "\x1bOS"); });  // f.4: stop
        if (ms >= 0) std::printf("  stop heard after about %.0f ms (within 20 ms)\n", ms);
    } else {
        send(c, "\x1bOS");  // f.4: stop
    }
    read_until(c, Clock::now() + std::chrono::seconds(2));
    report("idle after", c, seconds, servers, {0.05, 2});
    end(c, SIGTERM);
}

// cmus on renders of the same pieces, through the sound server (it has no silent output).
void run_cmus(const fs::path& music, const std::vector<pid_t>& servers, double seconds) {
    const fs::path home = music / "cmus-home";
    fs::create_directories(home);
    std::ofstream(home / "rc") << "set mpris=false\nset output_plugin=pulse\n";
    const std::string socket = (home / "socket").string();
    const std::string fmrender = std::string(QNKW_BINARY_DIR) + "/bin/fmrender";
    for (const char* name : {"CANON", "SIXTEEN"}) {
        const std::string cmd =
            fmrender + " " + (music / name).string() + ".FM -o " + (home / name).string() + ".wav >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return;
    }
    Child c = spawn(home, {"cmus", "--listen", socket}, {"CMUS_HOME=" + home.string()});
    std::printf("cmus through the sound server\n");
    read_until(c, Clock::now() + std::chrono::seconds(2));
    send(c, "\r");  // past a start-up message, if any
    read_until(c, Clock::now() + std::chrono::seconds(2));
    report("idle", c, seconds, servers, {0.05, 2});
    // cmus answers only while its screen is read.
    auto remote = [&](const std::string& command) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) ::dup2(devnull, STDOUT_FILENO);
            if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
            ::execlp("cmus-remote", "cmus-remote", "--server", socket.c_str(), "-C", command.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < until)
            read_until(c, Clock::now() + std::chrono::milliseconds(10));
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    };
    remote("set repeat_current=true");
    remote("player-play " + (home / "CANON.wav").string());
    read_until(c, Clock::now() + std::chrono::seconds(1));
    report("playing 5 ch", c, seconds, servers, {0.45, 40});
    remote("player-play " + (home / "SIXTEEN.wav").string());
    read_until(c, Clock::now() + std::chrono::seconds(1));
    report("playing 16 ch", c, seconds, servers, {1.0, 40});
    const double ms = stop_heard_after_ms(c, [&] { remote("player-stop"); });
    if (ms >= 0) std::printf("  stop heard after about %.0f ms (within 20 ms)\n", ms);
    read_until(c, Clock::now() + std::chrono::seconds(2));
    report("idle after", c, seconds, servers, {0.05, 2});
    remote("quit");
    end(c, SIGTERM);
}

// The whole run of `argv` in a pseudo-terminal, median of 9, in milliseconds.
double run_ms(const std::vector<std::string>& argv, const fs::path& music, const std::vector<std::string>& env) {
    std::vector<double> ms;
    for (int i = 0; i < 9; ++i) {
        const auto t0 = Clock::now();
        Child c = spawn(music, argv, env);
        int status = 0;
        while (::waitpid(c.pid, &status, WNOHANG) == 0) read_until(c, Clock::now() + std::chrono::milliseconds(1));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ::close(c.master);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// `qnkw -H` prints its usage line and ends; beside it `true`, for what the pseudo-terminal and
// the start of any process cost here.
void usage_exit(const std::string& qnkw, const fs::path& music, const char* audio,
                const std::vector<std::string>& env) {
    const double ms = run_ms({qnkw, "-H"}, music, env), floor = run_ms({"true"}, music, env);
    std::printf("qnkw -H, audio %s: %.1f ms from start to exit, median of 9 (target <= 10); true: %.1f ms\n", audio, ms,
                floor);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* bin = std::getenv("QNKW_BENCH_QNKW");
    const std::string qnkw = bin && *bin ? bin : std::string(QNKW_BINARY_DIR) + "/bin/qnkw";
    const fs::path demo = fs::path(QNKW_BINARY_DIR) / "music";
    const std::string fmc = std::string(QNKW_BINARY_DIR) + "/bin/fmc";
    if (!fs::exists(qnkw) || !fs::exists(demo / "CANON.FM") || !fs::exists(fmc)) {
        std::printf("bench_host_audio: needs %s, %s and %s; skipped\n", qnkw.c_str(), (demo / "CANON.FM").c_str(),
                    fmc.c_str());
        return 0;
    }
    const char* env = std::getenv("QNKW_BENCH_SECONDS");
    const double seconds = env ? std::max(1.0, std::atof(env)) : 10.0;

    // A folder of two pieces: the demo's 5-channel canon and 16 channels of sustained organ.
    const fs::path music = fs::temp_directory_path() / ("qnkw-bench-terminal-" + std::to_string(::getpid()));
    fs::create_directories(music);
    fs::copy_file(demo / "CANON.FM", music / "CANON.FM");
    std::ofstream(music / "sixteen.mml") << "#title Sixteen channels\n@1 organ\n"
                                            "ABCDEFGHIJKLMNOP @1 o4 l8 L [c e g > c < b g e d]32\n";
    const std::string compile = fmc + " " + (music / "sixteen.mml").string() + " -o " + (music / "SIXTEEN.FM").string();
    if (std::system(compile.c_str()) != 0) {
        std::printf("bench_host_audio: fmc failed on the 16-channel piece\n");
        return 1;
    }
    std::printf(
        "bench_host_audio: %.0f s per measurement, graphics-backed main screen; CPU in %% of one core,"
        " wake-ups are voluntary context switches of every thread\n",
        seconds);

    const std::vector<std::string> silent = {"QNKW_AUDIO=none", "QNKW_DISPLAY=terminal"};
    const std::vector<std::string> dummy = {"SDL_AUDIODRIVER=dummy", "QNKW_DISPLAY=terminal"};
    run_player(qnkw, music, "none (silent timer)", silent, seconds, true);
    run_player(qnkw, music, "SDL dummy driver", dummy, seconds, false);
    // Through the sound server that runs, else through one of our own with a null sink.
    std::vector<pid_t> servers = sound_servers();
    std::optional<test::SoundServer> own;
    if (servers.empty()) {
        own.emplace();
        if (own->running()) {
            servers.push_back(own->pid());
            std::printf("no sound server runs: measuring through a private PulseAudio with a null sink\n");
        } else {
            std::printf("no sound server runs and none starts here (%s)\n", own->why_not().c_str());
        }
    }
    if (!servers.empty()) {
        run_player(qnkw, music, "sound server", {"QNKW_DISPLAY=terminal"}, seconds, false);
    } else {
        std::printf("no sound server runs: the measurement through one is skipped\n");
    }
    if (std::system("command -v cmus >/dev/null 2>&1 && command -v cmus-remote >/dev/null 2>&1") != 0)
        std::printf("cmus is not installed: no side-by-side figures\n");
    else if (servers.empty())
        std::printf("cmus plays only through a sound server, and none runs: no side-by-side figures\n");
    else
        run_cmus(music, servers, seconds);

    usage_exit(qnkw, music, "none", silent);
    usage_exit(qnkw, music, "SDL dummy driver", dummy);

    std::error_code ec;
    fs::remove_all(music, ec);
    return 0;
}
