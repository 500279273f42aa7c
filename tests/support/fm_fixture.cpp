// Valid FM files for tests, laid out as docs/fm-format.md describes.
#include "tests/support/fm_fixture.h"

#include <algorithm>

namespace test {

namespace {

void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

void add16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

}  // namespace

std::string make_fm(const FmOptions& o) {
    constexpr size_t kHeader = 24;
    std::string f(kHeader, '\0');
    f.replace(0, 4, "KWFM");
    f[4] = 1;
    f[5] = 0;
    f[6] = static_cast<char>(o.channels);
    put16(f, 7, o.timebase);
    put16(f, 9, o.tempo);

    const size_t title_at = std::max<size_t>(o.title_offset, kHeader);
    const size_t title_length = std::min<size_t>(o.title.size(), 255);
    f.resize(title_at, '\0');
    f += static_cast<char>(title_length);
    f += o.title.substr(0, title_length);
    put16(f, 0x0B, static_cast<uint16_t>(title_at));

    // Voice 0: algorithm 7 with only operator 4 audible, multiple 1: a plain sine.
    const size_t voice_at = f.size();
    f += '\0';   // voice number
    f += '\x07'; // algorithm
    f += '\0';   // feedback
    f += '\0';   // LFO sensitivity
    for (int op = 1; op <= 4; ++op) {
        const bool carrier = op == 4;
        const char bytes[10] = {31, 0, 0, 8, 0, static_cast<char>(carrier ? 0 : 127), 0, 1, 0, 0};
        f.append(bytes, sizeof bytes);
    }
    put16(f, 0x0D, static_cast<uint16_t>(voice_at));
    f[0x0F] = 1;

    const size_t table_at = f.size();
    put16(f, 0x10, static_cast<uint16_t>(table_at));
    f.resize(table_at + 4u * o.channels, '\0');
    for (int c = 0; c < o.channels; ++c) {
        const size_t stream_at = f.size();
        if (o.loop) f += '\x86';
        f += static_cast<char>(o.key);
        add16(f, o.length);
        add16(f, o.gate);
        f += '\xFF';
        put16(f, table_at + 4u * c, static_cast<uint16_t>(stream_at));
        put16(f, table_at + 4u * c + 2, static_cast<uint16_t>(f.size() - stream_at));
    }
    if (o.truncate_to && o.truncate_to < f.size()) f.resize(o.truncate_to);
    return f;
}

std::string make_fm(std::string_view title) {
    FmOptions o;
    o.title = std::string(title);
    return make_fm(o);
}

}  // namespace test
