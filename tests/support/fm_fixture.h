// Valid FM files for tests: a header, a title, one sine voice, channels with a note and an end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace test {

struct FmOptions {
    std::string title = "TEST";   // raw bytes (Shift-JIS); its length byte is the size, cut at 255
    uint16_t title_offset = 0;    // where the title record goes; at least right after the header
    bool loop = false;            // a loop point before the note: the piece never ends by itself
    uint8_t channels = 1;
    uint16_t timebase = 48;
    uint16_t tempo = 120;
    uint8_t key = 69;             // A4
    uint16_t length = 48;         // ticks
    uint16_t gate = 40;
    size_t truncate_to = 0;       // cut the file to this many bytes; 0 = whole
};

std::string make_fm(const FmOptions& options = {});
std::string make_fm(std::string_view title);

}  // namespace test
