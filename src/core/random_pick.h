// The 32-bit linear congruential generator behind the random pick.
#pragma once
#include <cstdint>

void seed_random(uint32_t seed);
// state = state * 1103515245 + 12345; returns (state >> 16) & 7FFFh.
int next_random();
