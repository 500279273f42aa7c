// A compiled piece before it is laid out as an FM file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mml {

struct FmOperator {
    uint8_t ar = 31;  // attack rate 0-31
    uint8_t dr = 0;   // decay rate 0-31
    uint8_t sr = 0;   // sustain rate 0-31
    uint8_t rr = 7;   // release rate 0-15
    uint8_t sl = 0;   // sustain level 0-15
    uint8_t tl = 0;   // total level 0-127, 0.75 dB steps
    uint8_t ks = 0;   // key scaling 0-3
    uint8_t ml = 1;   // multiple 0-15, 0 = 1/2
    uint8_t dt = 0;   // detune 0-7
    uint8_t am = 0;   // tremolo on this operator 0/1
};

struct FmVoice {
    uint8_t number = 0;
    uint8_t algorithm = 0;
    uint8_t feedback = 0;
    uint8_t pms = 0;  // vibrato depth 0-7
    uint8_t ams = 0;  // tremolo depth 0-3
    std::array<FmOperator, 4> op{};
};

struct Channel {
    char name = 'A';
    std::vector<uint8_t> events;  // ends with the end event
};

struct Song {
    std::string title_sjis;
    uint16_t timebase = 48;
    uint16_t tempo = 120;
    std::vector<FmVoice> voices;  // sorted by number
    std::vector<Channel> channels;
};

}  // namespace mml
