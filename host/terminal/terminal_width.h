// How many columns a terminal draws a character in, and narrow stand-ins for the characters
// that are one PC-98 cell but two terminal columns.
#pragma once

namespace host {

// Two for East Asian Wide and Fullwidth characters, one for the rest: the Ambiguous ones
// (arrows, Greek, Cyrillic, circles, box drawing) are drawn one column wide by most terminals.
int terminal_columns(char32_t cp);

// A one-column character that stands for `cp` in a one-cell place: the graphic characters
// for yen, year, month, day, hour, minute and second, and the brackets of the 86xx row.
char32_t narrow_stand_in(char32_t cp);

}  // namespace host
