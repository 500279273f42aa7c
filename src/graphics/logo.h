// The two letters of the logo, one colour index per pixel.
#pragma once
#include <cstdint>

constexpr int kLogoWidth = 15, kLogoHeight = 13;
using LogoGlyph = uint8_t[kLogoHeight][kLogoWidth];
extern const LogoGlyph logo_bitmap[2];
