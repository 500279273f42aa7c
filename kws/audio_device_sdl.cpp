// SDL2's audio device: the library loaded when it is first looked for, its callback the fill.
#include <SDL.h>

#include "kws/audio_device.h"
#include "kws/audio_output.h"
#include "kws/sdl/sdl_library.h"

namespace kws {

namespace {

class SdlDevice final : public AudioDevice {
public:
    SdlDevice(const sdl::Library& sdl, size_t frames) : sdl_(sdl), frames_(frames) {}
    ~SdlDevice() override {
        close();
        sdl_.quit_subsystem(SDL_INIT_AUDIO);
    }

    bool open(const Client& client) override {
        client_ = client;
        SDL_AudioSpec want{}, have{};
        want.freq = DeviceFeed::device_rate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = static_cast<Uint16>(frames_);
        want.callback = &SdlDevice::callback;
        want.userdata = this;
        id_ = sdl_.open_audio_device(nullptr, 0, &want, &have, 0);
        if (id_ != 0) sdl_.pause_audio_device(id_, 0);
        return id_ != 0;
    }

    void close() override {
        if (id_ != 0) sdl_.close_audio_device(id_);
        id_ = 0;
    }

    // SDL's buffer, and about as much again in the sound server under it.
    size_t held_frames() const override { return 2 * frames_; }

private:
    static void callback(void* self, Uint8* stream, int len) {
        const Client& c = static_cast<SdlDevice*>(self)->client_;
        c.fill(c.user, reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 4);
    }

    const sdl::Library& sdl_;
    const size_t frames_;
    Client client_;
    SDL_AudioDeviceID id_ = 0;
};

}  // namespace

std::unique_ptr<AudioDevice> find_sdl_device(size_t frames) {
    const sdl::Library* lib = sdl::library();
    if (!lib || lib->init_subsystem(SDL_INIT_AUDIO) != 0) return nullptr;
    if (lib->get_num_audio_devices(0) <= 0) {
        lib->quit_subsystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    return std::make_unique<SdlDevice>(*lib, frames);
}

}  // namespace kws
