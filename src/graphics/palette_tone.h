// The resident palette program's colours and tone, and the two CRT BIOS extensions.
#pragma once
#include <cstdint>

#include "machine/api/registers.h"

enum class ToneDirection { Up, Down };

// The segment of the resident palette program's block data (offset 0), or 0 when absent.
uint16_t find_palette_resident();
float get_tone();
void set_tone(float tone);
void get_toned_entry(int entry, int& red, int& green, int& blue);
void apply_toned_palette();
void step_tone(ToneDirection direction);

void ext_a_prepare(bool first);
void ext_b_prepare(bool first);
void ext_a_restore();
void ext_b_restore();

// The register block every extension call goes through; each call sets only AX and BX.
extern RegisterBlock ext_registers;
