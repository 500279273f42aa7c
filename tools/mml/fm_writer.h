// Layout of a Song as the bytes of an FM file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/mml/song.h"

namespace mml {

// The file bytes; nothing (and the reason in error) when the piece does not fit the format.
std::optional<std::vector<uint8_t>> write_fm(const Song& song, std::string& error);

}  // namespace mml
