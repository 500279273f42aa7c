// libpulse opened with dlopen: its calls found by name, once, on the first thread that wants them.
#include "kws/pulse/pulse_library.h"

#include <dlfcn.h>

#include "kws/dl/dynamic_library.h"

namespace kws::pulse {

bool load(const char* name, Library& lib, std::string& error) {
    lib = Library{};
    error.clear();
    // Kept open once it serves: its mainloop thread may still run in it while the process ends.
    void* h = dl::open(name, error);
    if (!h) return false;
    bool ok = dl::find(h, "pa_threaded_mainloop_new", lib.mainloop_new, error);
    ok &= dl::find(h, "pa_threaded_mainloop_free", lib.mainloop_free, error);
    ok &= dl::find(h, "pa_threaded_mainloop_start", lib.mainloop_start, error);
    ok &= dl::find(h, "pa_threaded_mainloop_stop", lib.mainloop_stop, error);
    ok &= dl::find(h, "pa_threaded_mainloop_lock", lib.mainloop_lock, error);
    ok &= dl::find(h, "pa_threaded_mainloop_unlock", lib.mainloop_unlock, error);
    ok &= dl::find(h, "pa_threaded_mainloop_get_api", lib.mainloop_get_api, error);
    ok &= dl::find(h, "pa_proplist_new", lib.proplist_new, error);
    ok &= dl::find(h, "pa_proplist_sets", lib.proplist_sets, error);
    ok &= dl::find(h, "pa_proplist_free", lib.proplist_free, error);
    ok &= dl::find(h, "pa_context_new_with_proplist", lib.context_new_with_proplist, error);
    ok &= dl::find(h, "pa_context_unref", lib.context_unref, error);
    ok &= dl::find(h, "pa_context_connect", lib.context_connect, error);
    ok &= dl::find(h, "pa_context_disconnect", lib.context_disconnect, error);
    ok &= dl::find(h, "pa_context_get_state", lib.context_get_state, error);
    ok &= dl::find(h, "pa_stream_new", lib.stream_new, error);
    ok &= dl::find(h, "pa_stream_unref", lib.stream_unref, error);
    ok &= dl::find(h, "pa_stream_set_state_callback", lib.stream_set_state_callback, error);
    ok &= dl::find(h, "pa_stream_set_write_callback", lib.stream_set_write_callback, error);
    ok &= dl::find(h, "pa_stream_connect_playback", lib.stream_connect_playback, error);
    ok &= dl::find(h, "pa_stream_disconnect", lib.stream_disconnect, error);
    ok &= dl::find(h, "pa_stream_get_state", lib.stream_get_state, error);
    ok &= dl::find(h, "pa_stream_begin_write", lib.stream_begin_write, error);
    ok &= dl::find(h, "pa_stream_write", lib.stream_write, error);
    ok &= dl::find(h, "pa_stream_flush", lib.stream_flush, error);
    ok &= dl::find(h, "pa_operation_unref", lib.operation_unref, error);
    if (!ok) {
        error = std::string(name) + " is not a usable libpulse: " + error;
        lib = Library{};
        ::dlclose(h);
    }
    return ok;
}

const Library* library() {
    static const struct Loaded {
        Library lib;
        bool ok = false;
    } once = [] {
        Loaded l;
        std::string error;
        l.ok = load(library_name, l.lib, error);
        return l;
    }();
    return once.ok ? &once.lib : nullptr;
}

}  // namespace kws::pulse
