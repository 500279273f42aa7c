// Where the playing thread comes from: the audio device's callback, or a timer thread that
// keeps the music moving in real time without a device.
#pragma once
#include <memory>

#include "kws/playback.h"

namespace kws {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;  // stops the thread before returning
};

// Opens the default audio device (44.1 kHz stereo); nullptr when there is none.
std::unique_ptr<AudioOutput> open_audio_device(Playback& playback);
// Plays silently in real time on a thread of its own.
std::unique_ptr<AudioOutput> open_silent_output(Playback& playback);

// Converts the pieces' rates to the device's rate: the playing side of both outputs.
class DeviceFeed {
public:
    static constexpr uint32_t device_rate = 44100;
    explicit DeviceFeed(Playback& playback) : playback_(playback) {}
    void fill(int16_t* out, size_t frames);  // `frames` stereo frames at device_rate
    bool quiet() const { return playback_.quiet(); }

private:
    static constexpr size_t chunk = 256;
    Playback& playback_;
    int16_t src_[2 * chunk] = {};
    size_t src_len_ = 0, src_pos_ = 0;
    uint32_t src_rate_ = device_rate;
    uint32_t frac_ = 0;  // position between the previous and the next source frame, 0.32
    int16_t prev_[2] = {}, next_[2] = {};
    bool primed_ = false;
    void advance();
};

}  // namespace kws
