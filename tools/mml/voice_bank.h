// The built-in voices an MML source can name instead of spelling out operators.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tools/mml/song.h"

namespace mml {

// The bank voice of that name (lower case), numbered 0; nothing for an unknown name.
std::optional<FmVoice> find_bank_voice(std::string_view name);

// The names of the bank, in the order docs/mml.md lists them.
std::vector<std::string_view> bank_voice_names();

}  // namespace mml
