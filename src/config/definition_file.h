// The definition file "QNKW.DEF" / "QN.DEF": key lines and switch words into Settings.
#pragma once
#include <cstdint>

// 0 when a definition file was read, 1 when neither name could be opened.
int load_definition_file(const char* directory);

// Each takes one line and returns 1 when one of its words or keys matched it.
int apply_general_line(char* line);
int apply_text_colour_line(char* line);
int apply_graphics_colour_line(char* line);

// 1 when line starts with key and a blank and has a value; the value then replaces the line's text.
int match_key(char* line, const char* key, bool spaces_in_value);

// Change *setting from a value's first character(s); a refused value leaves it unchanged.
void parse_text_colour(const char* value, int16_t* setting);
void parse_hex_digit(const char* value, int16_t* setting);
