// The audio device through SDL2 and the silent real-time timer.
#include "kws/audio_output.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kws {

void DeviceFeed::advance() {
    if (src_pos_ == src_len_) {
        src_rate_ = playback_.pull(src_, chunk);
        src_len_ = chunk;
        src_pos_ = 0;
    }
    prev_[0] = next_[0];
    prev_[1] = next_[1];
    next_[0] = src_[2 * src_pos_];
    next_[1] = src_[2 * src_pos_ + 1];
    ++src_pos_;
}

void DeviceFeed::fill(int16_t* out, size_t frames) {
    if (!primed_) {
        advance();
        primed_ = true;
    }
    for (size_t i = 0; i < frames; ++i) {
        const int64_t f = frac_;
        out[2 * i] = static_cast<int16_t>(prev_[0] + (((next_[0] - prev_[0]) * f) >> 32));
        out[2 * i + 1] = static_cast<int16_t>(prev_[1] + (((next_[1] - prev_[1]) * f) >> 32));
        // Linear interpolation from the piece's rate up (or down) to the device's.
        const uint64_t step = (static_cast<uint64_t>(src_rate_) << 32) / device_rate;
        uint64_t pos = frac_ + step;
        while (pos >= (1ull << 32)) {
            advance();
            pos -= 1ull << 32;
        }
        frac_ = static_cast<uint32_t>(pos);
    }
}

namespace {

class SdlOutput final : public AudioOutput {
public:
    explicit SdlOutput(Playback& playback) : feed_(playback) {}
    bool open() {
        // The sound libraries report a missing card on standard error, which may be the
        // player's screen: keep them quiet while the device is looked for.
        const int saved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
        const bool ok = open_device();
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
        return ok;
    }
    bool open_device() {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        initialised_ = true;
        SDL_AudioSpec want{}, have{};
        want.freq = DeviceFeed::device_rate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &SdlOutput::callback;
        want.userdata = this;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) return false;
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }
    ~SdlOutput() override {
        if (device_) SDL_CloseAudioDevice(device_);
        if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

private:
    static void callback(void* self, Uint8* stream, int len) {
        auto* me = static_cast<SdlOutput*>(self);
        me->feed_.fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 4);
    }
    DeviceFeed feed_;
    SDL_AudioDeviceID device_ = 0;
    bool initialised_ = false;
};

class SilentOutput final : public AudioOutput {
public:
    explicit SilentOutput(Playback& playback) : feed_(playback), thread_([this] { run(); }) {}
    ~SilentOutput() override {
        quit_.store(true);
        thread_.join();
    }

private:
    void run() {
        using clock = std::chrono::steady_clock;
        const auto begin = clock::now();
        uint64_t done = 0;
        static constexpr size_t most = 2048;
        while (!quit_.load()) {
            // With nothing to play the timer only looks for a command now and then, so an idle
            // player costs next to nothing; a piece that starts plays from the moment it is seen.
            const bool quiet = feed_.quiet();
            std::this_thread::sleep_for(std::chrono::milliseconds(quiet ? 50 : 5));
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - begin);
            const uint64_t due = static_cast<uint64_t>(elapsed.count()) * DeviceFeed::device_rate / 1000000;
            if (quiet) {
                done = due;
                continue;
            }
            // After a long stall (a suspended host) the music resumes rather than racing ahead.
            if (due > done + 2 * DeviceFeed::device_rate) done = due - 2 * DeviceFeed::device_rate;
            while (done < due && !quit_.load()) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(due - done, most));
                feed_.fill(buffer_, n);
                done += n;
            }
        }
    }
    DeviceFeed feed_;
    int16_t buffer_[2 * 2048] = {};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioOutput> open_audio_device(Playback& playback) {
    auto out = std::make_unique<SdlOutput>(playback);
    if (!out->open()) return nullptr;
    return out;
}

std::unique_ptr<AudioOutput> open_silent_output(Playback& playback) {
    return std::make_unique<SilentOutput>(playback);
}

}  // namespace kws
