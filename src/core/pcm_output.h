// The W and L commands: the driver renders a piece into a WAV or PHL file.
#pragma once
#include <cstdint>

#include "src/driver/kws.h"

// index: the playing index, 0 for the cursor's file. Returns 1 when a file was requested.
int pcm_output(int16_t index, PcmFormat format);
