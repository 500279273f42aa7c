// The PC-98 MS-DOS console: turns the bytes the program writes into the TextScreen.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/text/text_screen.h"

namespace machine {

class Console {
public:
    Console();
    void write(const void* bytes, size_t n);
    void reset();                       // a fresh screen: blank, cursor home, kanji mode
    const TextScreen& screen() const { return screen_; }

private:
    TextScreen screen_;
    // escape-sequence and two-byte-character state; owned by console.cpp
    std::string pending_;
    uint8_t attribute_ = 37;
    bool wrap_pending_ = false;
};

}  // namespace machine
