// Shift-JIS at the machine's boundary: conversion to and from UTF-8, and the PC-98-only codes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/text/text_screen.h"

namespace machine {

bool is_sjis_lead(uint8_t byte);                       // 81h-9Fh, E0h-FCh

// UTF-8 to Shift-JIS (CP932); nullopt when a character has no Shift-JIS form.
std::optional<std::string> utf8_to_sjis(std::string_view utf8);
// Shift-JIS to UTF-8; a byte sequence that does not convert becomes U+FFFD.
std::string sjis_to_utf8(std::string_view sjis);

// The UTF-8 text one cell shows: a FullLeft cell gives the whole character, a FullRight cell
// "" (its left half carries it), graphic characters and 85xx/86xx codes by our own tables.
std::string cell_to_utf8(const Cell& cell);

}  // namespace machine
