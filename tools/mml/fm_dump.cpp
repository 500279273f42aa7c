// fmdump's listing: every offset, length and operand is checked before it is read.
#include "tools/mml/fm_dump.h"

#include <cstdio>

#include "tools/mml/fm_events.h"
#include "tools/mml/sjis_convert.h"

namespace mml {
namespace {

std::string hex4(size_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04zX", v & 0xFFFF);
    return buf;
}

std::string hex2(unsigned v)
{
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

class Dumper {
public:
    explicit Dumper(const std::vector<uint8_t>& bytes) : b_(bytes) {}

    DumpResult run()
    {
        if (header() && title() && voices() && channels()) {
            pcm();
        }
        return std::move(r_);
    }

private:
    const std::vector<uint8_t>& b_;
    DumpResult r_;
    size_t channel_count_ = 0;
    size_t voice_at_ = 0;
    size_t voice_count_ = 0;
    bool voice_defined_[256] = {};

    size_t u16(size_t at) const { return b_[at] | (b_[at + 1] << 8); }

    void out(const std::string& s) { r_.text += s + "\n"; }

    bool fail(const std::string& s)
    {
        r_.error = s;
        return false;
    }

    bool inside(size_t at, size_t length) const { return at <= b_.size() && length <= b_.size() - at; }

    bool header()
    {
        if (b_.size() < fm_header_size) {
            return fail("the file is " + std::to_string(b_.size()) +
                        " bytes, shorter than the 24-byte header");
        }
        if (b_.size() > fm_max_file_size) {
            return fail("the file is " + std::to_string(b_.size()) +
                        " bytes, more than the 65535 an FM file can hold");
        }
        for (size_t i = 0; i < 4; ++i) {
            if (b_[i] != fm_magic[i]) {
                return fail("not an FM file: the first four bytes are not \"KWFM\"");
            }
        }
        if (b_[4] != fm_version) {
            return fail("format version " + std::to_string(b_[4]) + " is not known (1 is)");
        }
        if (b_[5] != 0) {
            return fail("flags are " + hex2(b_[5]) + "h; only 0 is defined");
        }
        channel_count_ = b_[6];
        size_t timebase = u16(7);
        size_t tempo = u16(9);
        out("FM file version 1, " + std::to_string(b_.size()) + " bytes");
        out("channels " + std::to_string(channel_count_) + ", timebase " +
            std::to_string(timebase) + ", tempo " + std::to_string(tempo));
        if (channel_count_ == 0) {
            return fail("the channel count is 0");
        }
        if (timebase < 1 || timebase > 960) {
            return fail("the timebase " + std::to_string(timebase) + " is outside 1-960");
        }
        if (tempo < 1 || tempo > 1000) {
            return fail("the tempo " + std::to_string(tempo) + " is outside 1-1000");
        }
        return true;
    }

    bool title()
    {
        size_t at = u16(0x0B);
        if (!inside(at, 1)) {
            return fail("the title offset " + hex4(at) + "h is past the end of the file");
        }
        size_t length = b_[at];
        if (length > fm_max_title) {
            return fail("the title is " + std::to_string(length) + " bytes long; at most 64");
        }
        if (!inside(at + 1, length)) {
            return fail("the title runs past the end of the file");
        }
        std::string sjis(b_.begin() + static_cast<long>(at) + 1,
                         b_.begin() + static_cast<long>(at + 1 + length));
        std::optional<std::string> utf8 = sjis_to_utf8(sjis);
        std::string shown;
        if (utf8) {
            shown = "\"" + *utf8 + "\"";
        } else {
            for (char c : sjis) {
                shown += (shown.empty() ? "" : " ") + hex2(static_cast<unsigned char>(c));
            }
            shown = "bytes " + shown + " (not valid Shift-JIS)";
        }
        out("title " + shown + " (" + std::to_string(length) + " bytes)");
        return true;
    }

    bool voices()
    {
        voice_at_ = u16(0x0D);
        voice_count_ = b_[0x0F];
        out("voices " + std::to_string(voice_count_));
        if (!inside(voice_at_, voice_count_ * fm_voice_size)) {
            return fail("the voice table (" + std::to_string(voice_count_) + " voices at " +
                        hex4(voice_at_) + "h) runs past the end of the file");
        }
        static const char* const names[10] = {"AR", "DR", "SR", "RR", "SL",
                                              "TL", "KS", "ML", "DT", "AM"};
        static const unsigned max[10] = {31, 31, 31, 15, 15, 127, 3, 15, 7, 1};
        for (size_t v = 0; v < voice_count_; ++v) {
            const uint8_t* p = &b_[voice_at_ + v * fm_voice_size];
            unsigned pms = (p[3] >> 4) & 7;
            unsigned ams = p[3] & 3;
            out("  @" + std::to_string(p[0]) + "  algorithm " + std::to_string(p[1]) +
                ", feedback " + std::to_string(p[2]) + ", PMS " + std::to_string(pms) +
                ", AMS " + std::to_string(ams));
            if (voice_defined_[p[0]]) {
                return fail("voice @" + std::to_string(p[0]) + " appears twice in the table");
            }
            voice_defined_[p[0]] = true;
            if (p[1] > 7 || p[2] > 7 || (p[3] & 0x8C) != 0) {
                return fail("voice @" + std::to_string(p[0]) +
                            ": algorithm, feedback or LFO sensitivity out of range");
            }
            out("        AR  DR  SR  RR  SL  TL  KS  ML  DT  AM");
            for (size_t o = 0; o < 4; ++o) {
                const uint8_t* q = p + 4 + o * fm_operator_size;
                std::string row = "    op" + std::to_string(o + 1);
                for (size_t f = 0; f < 10; ++f) {
                    char cell[8];
                    std::snprintf(cell, sizeof cell, "%4u", q[f]);
                    row += cell;
                }
                out(row);
                for (size_t f = 0; f < 10; ++f) {
                    if (q[f] > max[f]) {
                        return fail("voice @" + std::to_string(p[0]) + " operator " +
                                    std::to_string(o + 1) + ": " + names[f] + " " +
                                    std::to_string(q[f]) + " is above " +
                                    std::to_string(max[f]));
                    }
                }
            }
        }
        return true;
    }

    bool channels()
    {
        size_t table = u16(0x10);
        if (!inside(table, channel_count_ * fm_channel_entry_size)) {
            return fail("the channel table (" + std::to_string(channel_count_) +
                        " entries at " + hex4(table) + "h) runs past the end of the file");
        }
        for (size_t c = 0; c < channel_count_; ++c) {
            size_t at = u16(table + c * fm_channel_entry_size);
            size_t length = u16(table + c * fm_channel_entry_size + 2);
            if (!stream(c + 1, at, length)) {
                return false;
            }
        }
        return true;
    }

    bool stream(size_t number, size_t at, size_t length)
    {
        std::string label = "channel " + std::to_string(number);
        out(label + ": " + std::to_string(length) + " bytes at " + hex4(at) + "h");
        if (!inside(at, length)) {
            return fail(label + ": the stream runs past the end of the file");
        }
        size_t end = at + length;
        size_t i = at;
        uint64_t ticks = 0;
        uint64_t loop_tick = 0;
        bool loop = false;
        auto need = [&](size_t n) { return n <= end - i - 1; };
        auto bad = [&](const std::string& what) {
            return fail(label + " at " + hex4(i) + "h: " + what);
        };
        while (i < end) {
            uint8_t e = b_[i];
            std::string line = "  " + hex4(i) + "  ";
            size_t size = 1;
            if (e <= 0x7F) {
                if (!need(4)) {
                    return bad("the note's length and gate run past the end of the stream");
                }
                size_t len = u16(i + 1);
                size_t gate = u16(i + 3);
                out(line + "note " + key_name(e) + " (" + std::to_string(e) + ") length " +
                    std::to_string(len) + " gate " + std::to_string(gate));
                if (gate > len) {
                    return bad("the gate " + std::to_string(gate) + " is longer than the length");
                }
                ticks += len;
                size = 5;
            } else {
                switch (e) {
                case ev_rest:
                    if (!need(2)) {
                        return bad("the rest's length runs past the end of the stream");
                    }
                    out(line + "rest " + std::to_string(u16(i + 1)));
                    ticks += u16(i + 1);
                    size = 3;
                    break;
                case ev_tempo: {
                    if (!need(2)) {
                        return bad("the tempo runs past the end of the stream");
                    }
                    size_t t = u16(i + 1);
                    out(line + "tempo " + std::to_string(t));
                    if (t < 1 || t > 1000) {
                        return bad("tempo " + std::to_string(t) + " is outside 1-1000");
                    }
                    size = 3;
                    break;
                }
                case ev_voice:
                    if (!need(1)) {
                        return bad("the voice number runs past the end of the stream");
                    }
                    out(line + "voice @" + std::to_string(b_[i + 1]));
                    if (!voice_defined_[b_[i + 1]]) {
                        return bad("voice @" + std::to_string(b_[i + 1]) + " is not in the table");
                    }
                    size = 2;
                    break;
                case ev_volume:
                    if (!need(1)) {
                        return bad("the volume runs past the end of the stream");
                    }
                    out(line + "volume " + std::to_string(b_[i + 1]));
                    if (b_[i + 1] > 127) {
                        return bad("volume " + std::to_string(b_[i + 1]) + " is above 127");
                    }
                    size = 2;
                    break;
                case ev_pan: {
                    if (!need(1)) {
                        return bad("the pan runs past the end of the stream");
                    }
                    uint8_t p = b_[i + 1];
                    const char* side = p == 1 ? "right" : p == 2 ? "left" : p == 3 ? "centre" : "?";
                    out(line + "pan " + std::to_string(p) + " (" + side + ")");
                    if (p < 1 || p > 3) {
                        return bad("pan " + std::to_string(p) + " is not 1, 2 or 3");
                    }
                    size = 2;
                    break;
                }
                case ev_detune: {
                    if (!need(2)) {
                        return bad("the detune runs past the end of the stream");
                    }
                    int cents = static_cast<int16_t>(u16(i + 1));
                    out(line + "detune " + std::to_string(cents) + " cents");
                    if (cents < -1200 || cents > 1200) {
                        return bad("detune " + std::to_string(cents) + " is outside -1200-1200");
                    }
                    size = 3;
                    break;
                }
                case ev_loop:
                    out(line + "loop point");
                    loop = true;
                    loop_tick = ticks;
                    break;
                case ev_lfo: {
                    if (!need(1)) {
                        return bad("the LFO rate runs past the end of the stream");
                    }
                    uint8_t rate = b_[i + 1];
                    out(line + (rate == lfo_off ? std::string("lfo off")
                                                : "lfo " + std::to_string(rate)));
                    if (rate > 7 && rate != lfo_off) {
                        return bad("LFO rate " + std::to_string(rate) + " is not 0-7 or FFh");
                    }
                    size = 2;
                    break;
                }
                case ev_slur:
                    out(line + "slur");
                    break;
                case ev_end:
                    out(line + "end");
                    if (i + 1 != end) {
                        return fail(label + ": " + std::to_string(end - i - 1) +
                                    " bytes follow the end event");
                    }
                    out("  " + std::to_string(ticks) + " ticks" +
                        (loop ? ", loops from tick " + std::to_string(loop_tick) + " (" +
                                    std::to_string(ticks - loop_tick) + " ticks a loop)"
                              : std::string()));
                    return true;
                default:
                    return bad("unknown event byte " + hex2(e) + "h");
                }
            }
            i += size;
        }
        return fail(label + ": the stream has no end event");
    }

    void pcm()
    {
        size_t at = u16(0x12);
        size_t length = b_[0x14] | (b_[0x15] << 8) | (b_[0x16] << 16) |
                        (static_cast<size_t>(b_[0x17]) << 24);
        if (at == 0 && length == 0) {
            out("no PCM data");
            return;
        }
        out("PCM data " + std::to_string(length) + " bytes at " + hex4(at) + "h");
        if (!inside(at, length)) {
            fail("the PCM data runs past the end of the file");
        }
    }
};

}  // namespace

std::string key_name(int key)
{
    static const char* const names[12] = {"c", "c+", "d", "d+", "e", "f",
                                          "f+", "g", "g+", "a", "a+", "b"};
    return "o" + std::to_string(key / 12 - 1) + " " + names[key % 12];
}

DumpResult dump_fm(const std::vector<uint8_t>& bytes)
{
    Dumper d(bytes);
    return d.run();
}

}  // namespace mml
