// The machine in an SDL2 window: the composed 640 x 400 frame, scaled, and the window's keys
// into the keyboard. The window opens when the program first waits for a key.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "host/run/input_presentation.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace host {

class WindowPresentation : public InputPresentation {
public:
    static constexpr int kScale = 2;
    // Redraws at most this often, and at least this often while nothing on the text screen
    // changes (a palette tone step shows without a text change).
    static constexpr std::chrono::microseconds kFrameTime{16667};
    static constexpr std::chrono::milliseconds kRefresh{500};

    static bool display_available();  // an X11 or Wayland display is named in the environment
    // The whole-number scale, at most kScale and at least 1, at which the window fits the
    // display's usable area; kScale when the area is unknown (0 x 0).
    static int fitting_scale(int usable_width, int usable_height);

    WindowPresentation(int in_fd, int signal_fd);
    ~WindowPresentation() override;
    void close();

    void idle(machine::Machine& m, std::chrono::steady_clock::time_point deadline) override;
    void pump(machine::Machine& m) override;

private:
    bool open();
    void draw(machine::Machine& m, Clock::time_point now, bool force);
    void handle_event(machine::Machine& m, const SDL_Event& e, Clock::time_point now);
    bool drain_events(machine::Machine& m, Clock::time_point now);

    int in_fd_;
    bool tried_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int event_fd_ = -1;  // the display connection, when SDL's video driver has one to poll
    uint64_t shown_version_ = ~uint64_t{0};
    Clock::time_point last_draw_{};
};

}  // namespace host
