// The file descriptor of an SDL window's display connection, for poll(); kept apart because
// the X11 headers it needs define macros that clash with ordinary names.
#pragma once

struct SDL_Window;

namespace host {

int display_fd(SDL_Window* window);  // -1 when the video driver has none to offer

}  // namespace host
