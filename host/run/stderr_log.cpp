// Standard error sent to a log file while the terminal presentation owns the terminal.
#include "host/run/stderr_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/run/signals.h"

namespace host::stderr_log {
namespace {

int saved_fd = -1;  // where fd 2 went before
int log_fd = -1;

}  // namespace

std::string default_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = runtime && *runtime ? runtime : "/tmp";
    return dir + "/qnkw-" + std::to_string(::getuid()) + ".log";
}

bool divert(const std::string& path) {
    if (log_fd >= 0) return true;
    // Not followed through a link: the default lies in a directory others may write.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::fflush(stderr);
    saved_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
        if (saved_fd >= 0) ::close(saved_fd);
        saved_fd = -1;
        ::close(fd);
        return false;
    }
    log_fd = fd;
    signals::arm_crash_log(log_fd, saved_fd, "qnkw: the last messages, from " + path + ":\n");
    return true;
}

bool diverted() { return log_fd >= 0; }

void suspend() {
    if (log_fd < 0) return;
    std::fflush(stderr);
    ::dup2(saved_fd, STDERR_FILENO);
}

void resume() {
    if (log_fd < 0) return;
    std::fflush(stderr);
    ::dup2(log_fd, STDERR_FILENO);
}

void end() {
    if (log_fd < 0) return;
    signals::disarm_crash_log();
    std::fflush(stderr);
    ::dup2(saved_fd, STDERR_FILENO);
    ::close(saved_fd);
    ::close(log_fd);
    saved_fd = log_fd = -1;
}

}  // namespace host::stderr_log
