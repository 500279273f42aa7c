// The private sound server: pulseaudio without a configuration of its own, a null sink and a socket
// in a scratch directory, and parec on the sink's monitor.
#include "tests/support/sound_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace test {

namespace {

bool installed(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

pid_t start_program(const std::vector<std::string>& argv, const std::filesystem::path& out) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        FILE* f = std::freopen(out.c_str(), "w", stdout);
        if (!f) ::_exit(126);
        if (!std::freopen("/dev/null", "w", stderr)) ::_exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void end_program(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

SoundServer::SoundServer() {
    if (!installed("pulseaudio") || !installed("pactl")) {
        why_not_ = "pulseaudio is not installed";
        return;
    }
    dir_ = std::filesystem::temp_directory_path() / ("qnkw-sound-server-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::create_directories(dir_ / "home");
    const std::string socket = (dir_ / "native").string();
    server_ = "unix:" + socket;
    if (const char* s = std::getenv("PULSE_SERVER")) {
        had_pulse_server_ = true;
        saved_pulse_server_ = s;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", (dir_ / "runtime").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "home").c_str(), 1);
        if (!std::freopen("/dev/null", "w", stderr) || !std::freopen("/dev/null", "w", stdout)) ::_exit(126);
        const std::string protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
        ::execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--disable-shm=yes", "-n", "--load=module-null-sink sink_name=null", ("--load=" + protocol).c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        why_not_ = "fork failed";
        return;
    }
    pid_ = pid;
    ::setenv("PULSE_SERVER", server_.c_str(), 1);
    // Up once it answers.
    for (int i = 0; i < 100; ++i) {
        if (std::system("pactl info >/dev/null 2>&1") == 0) return;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why_not_ = "pulseaudio did not start";
    end_program(pid_);
    pid_ = -1;
}

SoundServer::~SoundServer() {
    stop_recording();
    end_program(pid_);
    if (had_pulse_server_)
        ::setenv("PULSE_SERVER", saved_pulse_server_.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool SoundServer::record(const std::filesystem::path& path) {
    if (!running() || !installed("parec")) return false;
    recorder_ = start_program(
        {"parec", "-d", "null.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20"},
        path);
    // Recording once the server lists the recorder's stream.
    for (int i = 0; i < 100; ++i) {
        if (std::system("pactl list short source-outputs 2>/dev/null | grep -q .") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void SoundServer::stop_recording() {
    end_program(recorder_);
    recorder_ = -1;
}

}  // namespace test
