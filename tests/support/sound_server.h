// A private PulseAudio server with one null sink, for the tests and benchmarks that play through
// a sound server: started in a scratch directory, reached through PULSE_SERVER, ended with the object.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test {

// A program started with its standard output into `out` and its errors dropped; ended with
// SIGTERM (SIGKILL after two seconds) and reaped.
pid_t start_program(const std::vector<std::string>& argv, const std::filesystem::path& out);
void end_program(pid_t pid);

class SoundServer {
public:
    SoundServer();   // starts it, when pulseaudio is installed; see running()
    ~SoundServer();  // ends it and puts PULSE_SERVER back
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& why_not() const { return why_not_; }  // when it is not running
    // What the sink plays, 44.1 kHz stereo 16-bit, recorded by parec to `path` until stop_recording().
    bool record(const std::filesystem::path& path);
    void stop_recording();

private:
    std::filesystem::path dir_;
    std::string server_;  // unix:<socket>
    std::string saved_pulse_server_;
    bool had_pulse_server_ = false;
    pid_t pid_ = -1;
    pid_t recorder_ = -1;
    std::string why_not_;
};

}  // namespace test
