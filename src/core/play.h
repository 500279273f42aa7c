// Play sequencing: play, stop, next, back, random pick, and the poll that follows the driver.
#pragma once
#include <cstdint>

void play(int16_t index);
void stop();
void next();
void back();
int16_t random_pick();
void show_playing();
enum class PollResult { GoOn, Quit };
PollResult poll();
int companion_check(const char* base);
