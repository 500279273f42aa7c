// SDL2 opened with dlopen: its calls found by name, once, on the first thread that wants them.
#include "kws/sdl/sdl_library.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

#include <mutex>
#include <type_traits>

#include "kws/dl/dynamic_library.h"

namespace kws::sdl {

static_assert(std::is_same_v<decltype(Library::get_window_wm_info), decltype(&SDL_GetWindowWMInfo)>);

namespace {

std::mutex& subsystem_lock() {
    static std::mutex m;
    return m;
}

struct Loaded {
    Library lib;
    std::string error;
    bool ok = false;
};

const Loaded& loaded() {
    static const Loaded once = [] {
        Loaded l;
        l.ok = load(library_name, l.lib, l.error);
        return l;
    }();
    return once;
}

}  // namespace

int Library::init_subsystem(uint32_t flags) const {
    std::lock_guard<std::mutex> lock(subsystem_lock());
    return init_subsystem_(flags);
}

void Library::quit_subsystem(uint32_t flags) const {
    std::lock_guard<std::mutex> lock(subsystem_lock());
    quit_subsystem_(flags);
}

bool load(const char* name, Library& lib, std::string& error) {
    lib = Library{};
    error.clear();
    // Kept open once it serves: SDL's own threads may still run in it while the process ends.
    void* h = dl::open(name, error);
    if (!h) return false;
    bool ok = dl::find(h, "SDL_GetError", lib.get_error, error);
    ok &= dl::find(h, "SDL_SetHint", lib.set_hint, error);
    ok &= dl::find(h, "SDL_InitSubSystem", lib.init_subsystem_, error);
    ok &= dl::find(h, "SDL_QuitSubSystem", lib.quit_subsystem_, error);
    ok &= dl::find(h, "SDL_GetNumAudioDevices", lib.get_num_audio_devices, error);
    ok &= dl::find(h, "SDL_OpenAudioDevice", lib.open_audio_device, error);
    ok &= dl::find(h, "SDL_PauseAudioDevice", lib.pause_audio_device, error);
    ok &= dl::find(h, "SDL_CloseAudioDevice", lib.close_audio_device, error);
    ok &= dl::find(h, "SDL_GetDisplayUsableBounds", lib.get_display_usable_bounds, error);
    ok &= dl::find(h, "SDL_CreateWindow", lib.create_window, error);
    ok &= dl::find(h, "SDL_DestroyWindow", lib.destroy_window, error);
    ok &= dl::find(h, "SDL_GetWindowSurface", lib.get_window_surface, error);
    ok &= dl::find(h, "SDL_UpdateWindowSurfaceRects", lib.update_window_surface_rects, error);
    ok &= dl::find(h, "SDL_SetWindowTitle", lib.set_window_title, error);
    ok &= dl::find(h, "SDL_SetWindowFullscreen", lib.set_window_fullscreen, error);
    ok &= dl::find(h, "SDL_StartTextInput", lib.start_text_input, error);
    ok &= dl::find(h, "SDL_PollEvent", lib.poll_event, error);
    ok &= dl::find(h, "SDL_CreateRGBSurfaceWithFormatFrom", lib.create_rgb_surface_with_format_from, error);
    ok &= dl::find(h, "SDL_FreeSurface", lib.free_surface, error);
    ok &= dl::find(h, "SDL_UpperBlit", lib.blit_surface, error);
    ok &= dl::find(h, "SDL_GetWindowWMInfo", lib.get_window_wm_info, error);
    if (!ok) {
        error = std::string(name) + " is not a usable SDL2: " + error;
        lib = Library{};
        ::dlclose(h);
    }
    return ok;
}

const Library* library() { return loaded().ok ? &loaded().lib : nullptr; }

const std::string& load_error() { return loaded().error; }

}  // namespace kws::sdl
