// The resident PCM driver KWS on interrupt 65h: detection and every call the program makes.
#pragma once
#include <cstdint>

#include "machine/api/registers.h"

constexpr uint8_t kDriverVector = 0x65;

// Places in the data segment's static area where names and the entry buffer are handed over.
constexpr uint16_t kDriverNameA = 0x0E00;   // file name for 00h, source name for 06h
constexpr uint16_t kDriverNameB = 0x0E10;   // output name for 06h
constexpr uint16_t kDriverBuffer = 0x0E20;  // 16-byte buffer for 04h

enum class PcmFormat : uint8_t { PHL = 0, WAV = 1 };

// One interrupt-65h call with the program's data segment in DS and ES.
void driver_call(RegisterBlock& regs);

// True when the 6 bytes before the vector's entry are "KWS_ID"; then the version text is read (1Ch).
bool detect_driver();
// 0Eh and 04h into the driver-state mirror of PlayState.
void read_driver_state();
// 03h, 00h with the name, 01h on one block; AL after 01h.
uint8_t driver_play_start(const char* name);
void driver_stop();
// 11h with DX = 3 * speed + 1.
void driver_fade(int speed);
// 1Ah: FFh when nothing plays, else the piece's loop count.
uint8_t driver_play_status();
void driver_set_rate(uint8_t index);
void driver_set_panpot(uint8_t panpot);
void driver_set_bits(uint8_t bits);
// 06h: renders source into output.
void driver_render(const char* source, const char* output, PcmFormat format);
