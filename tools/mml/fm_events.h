// Byte values and limits of the FM file format (docs/fm-format.md).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mml {

inline constexpr uint8_t fm_magic[4] = {'K', 'W', 'F', 'M'};
inline constexpr uint8_t fm_version = 1;
inline constexpr size_t fm_header_size = 24;
inline constexpr size_t fm_voice_size = 44;
inline constexpr size_t fm_operator_size = 10;
inline constexpr size_t fm_channel_entry_size = 4;
inline constexpr size_t fm_max_file_size = 65535;
inline constexpr size_t fm_max_title = 64;

enum FmEvent : uint8_t {
    ev_rest = 0x80,
    ev_tempo = 0x81,
    ev_voice = 0x82,
    ev_volume = 0x83,
    ev_pan = 0x84,
    ev_detune = 0x85,
    ev_loop = 0x86,
    ev_lfo = 0x87,
    ev_slur = 0x88,
    ev_end = 0xFF,
};

inline constexpr uint8_t lfo_off = 0xFF;

}  // namespace mml
