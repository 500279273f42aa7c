// The index file "!INDEX.IDX": one "NAME.EXT,title" line per piece.
#pragma once

// 1 when "!INDEX.IDX" can be opened for reading in the current directory.
int index_exists();
// 1 and the entry's title set when the index has a line for entry slot (0-based), else 0.
int lookup_index_title(int slot);
// The Idx command: asks, writes one line per entry, beeps.
void write_index_file();
