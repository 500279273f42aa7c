// qnkw: boots a virtual PC-98 on the host's files and clock, installs the sound driver and the
// palette resident, attaches a presentation and runs the player with the user's command line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/home/program_home.h"
#include "host/run/command_line.h"
#include "host/run/final_rows.h"
#include "host/run/headless_presentation.h"
#include "host/run/play_watch.h"
#include "host/run/player_title.h"
#include "host/run/signals.h"
#include "host/run/stderr_log.h"
#include "host/terminal/terminal_presentation.h"
#include "host/window/window_presentation.h"
#include "kws/kws.h"
#include "kws/render_file.h"
#include "machine/dos/command_interpreter.h"
#include "machine/machine.h"
#include "machine/video/palette_resident.h"
#include "src/core/entry.h"

namespace {

std::string env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const auto asked = host::host_request(args); asked != host::CommandLine::Action::Run) {
        write_all(STDOUT_FILENO,
                  asked == host::CommandLine::Action::Help ? host::host_usage() : host::host_version(QNKW_VERSION));
        return 0;
    }
    const host::HomeEnvironment home_env = host::home_environment();
    const host::ProgramHome program_home = host::program_home(home_env);
    if (!program_home.warning.empty()) std::fprintf(stderr, "qnkw: %s\n", program_home.warning.c_str());
    const std::string& home = program_home.directory;
    // The command interpreter looks in the program's directory, then on PATH: qn and the tools
    // beside this executable stay in reach when the directory is the user's.
    if (home != home_env.executable_dir)
        ::setenv("PATH", host::path_with(env("PATH"), home_env.executable_dir).c_str(), 1);

    machine::MachineConfig config;
    config.program_file = (home == "/" ? "" : home) + "/QNKW.EXE";
    machine::Machine m(config);

    const host::CommandLine line = host::host_command_line(args, m.dos());

    const int signal_fd = host::signals::install();
    host::signals::set_exit_cleanup(kws::discard_partial_render);
    const std::string display = env("QNKW_DISPLAY", "auto");
    const std::string screenshot = env("QNKW_SCREENSHOT");
    const std::string channels = env("QNKW_CHANNELS", "auto");

    // The terminal: standard input and output, or the controlling terminal when only the
    // output is redirected (the final rows then go to the redirection).
    int terminal_fd_in = -1, terminal_fd_out = -1;
    bool rows_to_stdout = false;
    if (display == "terminal" || display == "auto") {
        if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
            terminal_fd_in = STDIN_FILENO;
            terminal_fd_out = STDOUT_FILENO;
        } else if (::isatty(STDIN_FILENO)) {
            const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (tty >= 0 && ::isatty(tty)) {
                terminal_fd_in = terminal_fd_out = tty;
                rows_to_stdout = true;
            } else if (tty >= 0) {
                ::close(tty);
            }
        }
        if (display == "terminal" && terminal_fd_in < 0) {
            std::fprintf(stderr, "qnkw: standard input and output are not a terminal\n");
            return 1;
        }
    }

    // The window opens before anything else starts, so a display that is missing or refuses it
    // ends the player at once with the reason.
    std::unique_ptr<host::WindowPresentation> window;
    if (terminal_fd_in < 0 &&
        (display == "window" || (display == "auto" && host::WindowPresentation::display_available()))) {
        host::WindowOptions options;
        options.four_by_three = env("QNKW_ASPECT", "square") == "4:3";
        options.channel_view = channels != "off";
        options.view_room = channels == "on";
        window = std::make_unique<host::WindowPresentation>(STDIN_FILENO, signal_fd, options);
        std::string error;
        if (!window->open(error)) {
            window.reset();
            std::fprintf(stderr, "qnkw: %s%s\n", error.c_str(),
                         display == "window" ? "" : "; running without a screen (QNKW_DISPLAY=none)");
            if (display == "window") return 1;
        }
    }

    // Messages of the libraries (the audio device's first of all) must not land on the screen;
    // the driver looks for the device once the program runs, so the log starts here.
    if (terminal_fd_in >= 0 && ::isatty(STDERR_FILENO)) host::stderr_log::divert(host::stderr_log::default_path());

    std::unique_ptr<kws::Driver> driver;
    if (env("QNKW_DRIVER", "kws") != "none") {
        kws::Options options;
        const std::string audio = env("QNKW_AUDIO", "auto");
        options.audio_device = audio != "none";
        options.sound_server = audio != "sdl";
        driver = kws::install(m, options);
    }
    if (env("QNKW_PALETTE", "resident") != "none") machine::install_palette_resident(m);

    host::PlayWatch watch;
    watch.attach(m);
    // The music plays, but no audio device opened to hear it: the driver looks for one on its
    // own thread once the program first calls it, and the titles say so when it has answered.
    if (driver) watch.set_silent([d = driver.get()] { return d->silent(); });

    std::unique_ptr<host::TerminalPresentation> terminal;
    std::unique_ptr<host::HeadlessPresentation> headless;
    if (terminal_fd_in >= 0) {
        terminal = std::make_unique<host::TerminalPresentation>(terminal_fd_in, terminal_fd_out, signal_fd);
        if (!terminal->start()) {
            host::stderr_log::end();
            std::fprintf(stderr, "qnkw: the terminal cannot be set up\n");
            return 1;
        }
        if (rows_to_stdout) terminal->set_rows_fd(STDOUT_FILENO);
        const std::string ambiguous = env("QNKW_AMBIGUOUS", "auto");
        if (ambiguous == "wide" || ambiguous == "narrow") terminal->set_ambiguous_wide(ambiguous == "wide");
        terminal->set_channel_view(channels != "off");
        terminal->set_screenshot_path(screenshot);
        terminal->set_play_watch(&watch);
        m.set_presentation(terminal.get());
        // Host programs need the terminal handed to them; in a window the machine's own always run.
        m.command_interpreter().set_host_programs(env("QNKW_HOST_PROGRAMS", "0") == "1");
    } else if (window) {
        window->set_screenshot_path(screenshot);
        window->set_play_watch(&watch);
        m.set_presentation(window.get());
    } else {
        headless = std::make_unique<host::HeadlessPresentation>(STDIN_FILENO, signal_fd);
        headless->set_screenshot_path(screenshot);
        m.set_presentation(headless.get());
    }

    const int status = m.run_program(qnkw_main, line.words);
    // A program that called the driver just before it ended may have it still looking for the
    // device: its answer is waited for, so the line below tells the truth and no SDL call runs
    // while the log and the screen are given back.
    if (driver) driver->settle();
    const bool silent = watch.silent();

    if (terminal) {
        terminal->finish(m.screen());
        host::stderr_log::end();
    } else {
        if (window) window->close();
        const bool forced = (window && window->forced_exit()) || (headless && headless->forced_exit());
        if (!forced) write_all(STDOUT_FILENO, host::final_rows(m.screen()));
    }
    if (silent) std::fputs(host::kSilentNotice, stderr);
    m.set_presentation(nullptr);
    watch.detach(m);
    return status;
}
