// The play time as the info panel shows it, shared by the panel and the running timer.
#pragma once
#include <cstdint>

// Writes hh:mm:ss at the cursor, each part at least two digits, the hours growing past 99.
void put_play_time(uint32_t elapsed);
