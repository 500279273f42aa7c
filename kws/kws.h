// The resident sound driver: installs on interrupt 65h of a machine and plays FM files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "machine/api/registers.h"
#include "machine/api/resident.h"

namespace kws {

struct Options {
    bool audio_device = true;        // false (the host's QNKW_AUDIO=none) or no device: silent, still in real time
    bool sound_server = true;        // false (QNKW_AUDIO=sdl): SDL's device even where a sound server answers
    bool realtime = true;            // false: the music moves only by advance_ms / advance_samples
    int max_channels = 16;           // more in a file gives 17h
    size_t play_buffer = 16u << 20;  // bytes; a larger file gives 16h
    size_t pcm_buffer = 16u << 20;   // bytes of sample data; more gives 14h
};

class Driver {
public:
    ~Driver();  // stops the playing thread and leaves vector 65h answering nothing
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // One interrupt 65h call: the function in AH.
    void service(RegisterBlock& regs);

    // Only without realtime: moves the music on by this much (at the playing piece's rate).
    void advance_ms(uint32_t ms);
    void advance_samples(uint32_t frames);

    uint16_t segment() const;  // of the resident block
    uint16_t entry() const;    // offset of the interrupt entry in it
    // The music plays unheard: an audio device was wanted and the sound library knows none.
    // False until it has answered, on the playing thread after the driver's first call.
    bool silent() const;
    void settle() const;  // waits for that answer while it is being looked for

    struct Impl;

private:
    explicit Driver(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend std::unique_ptr<Driver> install(ResidentHost&, const Options&);
};

// Allocates the resident block, writes "KWS_ID" before the entry, points vector 65h at it and
// serves it. nullptr when the arena has no room.
std::unique_ptr<Driver> install(ResidentHost& host, const Options& options = {});

constexpr uint16_t version = 0x0100;

}  // namespace kws
