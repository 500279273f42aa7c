// The resident palette program's colours and tone, and the two CRT BIOS extensions.
#pragma once

enum class ToneDirection { Up, Down };

void step_tone(ToneDirection direction);
void apply_toned_palette();

void ext_a_prepare(bool first);
void ext_b_prepare(bool first);
void ext_a_restore();
void ext_b_restore();
