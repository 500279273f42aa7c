// A readable listing of an FM file, checked against the format as it is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mml {

struct DumpResult {
    std::string text;   // everything read before any fault
    std::string error;  // empty when the file is valid
    bool ok() const { return error.empty(); }
};

DumpResult dump_fm(const std::vector<uint8_t>& bytes);

// "o4 c+" for key 61: the MML octave and note of a key number.
std::string key_name(int key);

}  // namespace mml
