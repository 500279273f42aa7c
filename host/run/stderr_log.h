// Standard error sent to a log file while the terminal presentation owns the terminal, so that
// library messages (the audio device's) never land on the player's screen.
#pragma once
#include <string>

namespace host::stderr_log {

// $XDG_RUNTIME_DIR/qnkw-<uid>.log, or /tmp/qnkw-<uid>.log without it.
std::string default_path();
// Sends fd 2 to `path`, emptied first; false (stderr untouched) when it cannot be opened. A crash
// from now on shows the log's last lines once the terminal is restored.
bool divert(const std::string& path);
bool diverted();
// fd 2 back to where it was while a child program owns the terminal, then to the log again.
void suspend();
void resume();
// fd 2 back for good; the log file stays.
void end();

}  // namespace host::stderr_log
