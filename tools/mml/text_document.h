// Conversion of a UTF-8 text document into the Shift-JIS form the player's pager shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mml {

// Shift-JIS with CR LF line ends; nothing (and the 1-based line in bad_line) when a line
// has a character without a Shift-JIS code.
std::optional<std::string> document_to_sjis(std::string_view utf8, int& bad_line);

}  // namespace mml
