// The PulseAudio client calls of the audio device, looked up in libpulse when the driver first
// looks for a device: the player links no sound library, and a start that plays nothing loads none.
#pragma once
#include <pulse/pulseaudio.h>

#include <string>

namespace kws::pulse {

constexpr const char* library_name = "libpulse.so.0";

struct Library {
    decltype(&pa_threaded_mainloop_new) mainloop_new = nullptr;
    decltype(&pa_threaded_mainloop_free) mainloop_free = nullptr;
    decltype(&pa_threaded_mainloop_start) mainloop_start = nullptr;
    decltype(&pa_threaded_mainloop_stop) mainloop_stop = nullptr;
    decltype(&pa_threaded_mainloop_lock) mainloop_lock = nullptr;
    decltype(&pa_threaded_mainloop_unlock) mainloop_unlock = nullptr;
    decltype(&pa_threaded_mainloop_get_api) mainloop_get_api = nullptr;
    decltype(&pa_proplist_new) proplist_new = nullptr;
    decltype(&pa_proplist_sets) proplist_sets = nullptr;
    decltype(&pa_proplist_free) proplist_free = nullptr;
    decltype(&pa_context_new_with_proplist) context_new_with_proplist = nullptr;
    decltype(&pa_context_unref) context_unref = nullptr;
    decltype(&pa_context_connect) context_connect = nullptr;
    decltype(&pa_context_disconnect) context_disconnect = nullptr;
    decltype(&pa_context_get_state) context_get_state = nullptr;
    decltype(&pa_stream_new) stream_new = nullptr;
    decltype(&pa_stream_unref) stream_unref = nullptr;
    decltype(&pa_stream_set_state_callback) stream_set_state_callback = nullptr;
    decltype(&pa_stream_set_write_callback) stream_set_write_callback = nullptr;
    decltype(&pa_stream_connect_playback) stream_connect_playback = nullptr;
    decltype(&pa_stream_disconnect) stream_disconnect = nullptr;
    decltype(&pa_stream_get_state) stream_get_state = nullptr;
    decltype(&pa_stream_begin_write) stream_begin_write = nullptr;
    decltype(&pa_stream_write) stream_write = nullptr;
    decltype(&pa_stream_flush) stream_flush = nullptr;
    decltype(&pa_operation_unref) operation_unref = nullptr;
};

// The library, loaded on the first call from any thread and kept until the process ends; nullptr
// when it cannot be loaded or lacks one of the calls.
const Library* library();

// Loads `name` afresh (for the tests): true with every call found, else false and `error` says
// which was not.
bool load(const char* name, Library& lib, std::string& error);

}  // namespace kws::pulse
