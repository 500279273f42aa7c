// Where the playing thread comes from: the audio device's callback, or a timer thread that
// keeps the music moving in real time without a device. Both rest while nothing plays.
#pragma once
#include <cstdint>
#include <memory>

#include "kws/chips/resampler.h"
#include "kws/playback.h"

namespace kws {

// A music player's buffer, not a game's. Through the sound server the stream holds half a second,
// which lets the server sleep as long as cmus lets it; a stop or a new piece drops what it holds,
// so it is heard at once all the same. SDL's device cannot drop its buffer, so it keeps less.
constexpr uint32_t server_buffer_ms = 500;
constexpr uint32_t sdl_buffer_ms = 200;  // also the silent timer's
// Frames at the device's rate in a buffer of about `ms` milliseconds: the nearest power of
// two from 256 to 16384 (5.8 to 372 ms).
size_t buffer_frames(uint32_t ms);
// QNKW_AUDIO_BUFFER in milliseconds; 0 (each device's own) when it is unset or not a whole
// number from 1 to 1000.
uint32_t buffer_ms_from_env();

struct AudioSettings {
    uint32_t buffer_ms = 0;    // 0: server_buffer_ms through the sound server, sdl_buffer_ms through SDL
    bool sound_server = true;  // false: SDL's device only
    // The buffer asked for, else the one a device (or the silent timer) keeps by default.
    uint32_t ms_or(uint32_t device_default) const { return buffer_ms ? buffer_ms : device_default; }
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;  // stops the thread before returning
    // The device is open or the timer runs: a piece plays, a command is being taken, or the
    // last sound has ended only moments ago.
    virtual bool streaming() const = 0;
    // Buffers filled so far, each `buffer_frames` frames (the device may choose another size).
    virtual uint64_t buffers() const = 0;
    // Frames at the device's rate filled and not yet heard, as far as it can tell: what a view of
    // the music should stay behind the playing side by. Any thread.
    virtual uint64_t unheard_frames() const = 0;
    // The program has called the driver: the playing thread gets ready (the sound library looked
    // for a device, the feed's filters designed) before the first command, which does the same if
    // it comes first. A player that never calls the driver, one that prints its usage, waits for
    // neither. The program's thread only.
    virtual void prepare() = 0;
    // A device was wanted and the sound library knows none or cannot be loaded; false until it
    // has answered.
    virtual bool silent() const = 0;
    // Waits for that answer while the playing thread is looking for the device.
    virtual void settle() = 0;
};

// The default audio device (44.1 kHz stereo), looked for on the playing thread: a stream of
// the sound server (PulseAudio, or PipeWire's server for it) when one answers and SDL_AUDIODRIVER
// does not ask for SDL, else SDL2's device. It is opened by a command and closed once nothing has
// played for half a second, so an idle player leaves the sound server alone. Without a device,
// or should it fail to open, the music keeps time silently.
std::unique_ptr<AudioOutput> open_audio_device(Playback& playback, const AudioSettings& settings);
// Plays silently in real time on a thread of its own, which sleeps until a command comes and,
// while a piece plays, wakes once a buffer.
std::unique_ptr<AudioOutput> open_silent_output(Playback& playback, size_t buffer_frames);

// Converts the pieces' rates to the device's rate, band-limited (images and aliases at least
// 90 dB down; 44.1 kHz passes untouched): the playing side of both outputs. A piece whose
// rate differs from the last one's is followed without a click. The samples do not depend
// on how the device's buffers cut them.
class DeviceFeed {
public:
    static constexpr uint32_t device_rate = 44100;
    explicit DeviceFeed(Playback& playback);
    void fill(int16_t* out, size_t frames);  // `frames` stereo frames at device_rate
    bool quiet() const { return playback_.quiet(); }

private:
    static constexpr size_t chunk = 256;
    Playback& playback_;
    chips::Resampler resampler_;
    int16_t piece_[2 * chunk] = {};
    int32_t wide_[2 * chunk] = {};
};

}  // namespace kws
