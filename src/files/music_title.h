// The title record inside a music file.
#pragma once

// Fills title (65 bytes) from the file's title record; empty when the file can't be read that far.
void read_music_title(char* title, const char* name);
