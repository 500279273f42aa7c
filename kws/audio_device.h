// The devices the audio output plays through: a stream of the sound server (PulseAudio, or
// PipeWire speaking its protocol) or SDL2's audio device. Each asks for sound on a thread of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace kws {

class AudioDevice {
public:
    struct Client {
        // `frames` stereo frames at 44.1 kHz, on the device's thread.
        void (*fill)(void* user, int16_t* out, size_t frames) = nullptr;
        // The stream broke (the server went away): no fill comes any more. On the device's thread.
        void (*lost)(void* user) = nullptr;
        void* user = nullptr;
    };
    virtual ~AudioDevice() = default;
    // Starts a stream that asks the client for sound; false when none could be opened.
    virtual bool open(const Client& client) = 0;
    // Ends the stream; once it returns, the client is not called any more.
    virtual void close() = 0;
    // What the stream keeps between a fill and the ear, at most: sound filled now is heard this much later.
    virtual size_t held_frames() const = 0;
    // With fills held off, asks `still_wanted` and, when it says yes, forgets what was filled and
    // not yet heard: a stop or a new piece is then heard at once. A device that cannot does nothing.
    virtual void drop_unheard(const std::function<bool()>& still_wanted) { (void)still_wanted; }
};

// A stream of `buffer_ms` milliseconds from the sound server, which drops what it holds at a
// stop; nullptr when no server answers or libpulse is missing. `stuck` tells a server that took
// the connection and then said nothing for two seconds: SDL2 would wait for it for ever.
std::unique_ptr<AudioDevice> connect_sound_server(uint32_t buffer_ms, bool& stuck);
// SDL2's default output device with `frames` frames a buffer; nullptr when SDL knows none.
std::unique_ptr<AudioDevice> find_sdl_device(size_t frames);

}  // namespace kws
