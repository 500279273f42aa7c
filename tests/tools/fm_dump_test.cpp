// fmdump's listing of compiled files, and its refusals of damaged ones.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tools/mml/compile.h"
#include "tools/mml/fm_dump.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes compile(const std::string& source)
{
    mml::CompileResult r = mml::compile_mml(source, "t.mml");
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : mml::format_diagnostic(r.errors[0]));
    return r.bytes;
}

TEST(FmDump, ListsWhatTheSourceSaid)
{
    Bytes b = compile(
        "#title \xE3\x81\x95\xE3\x81\x8F\xE3\x82\x89\n#tempo 96\n@5 koto\n"
        "A @5 v12 p2 D-7 M2 o5 l8 c+ r q4 d4. L e & f M- t80\nB V90 o2 a1");
    mml::DumpResult d = mml::dump_fm(b);
    ASSERT_TRUE(d.ok()) << d.error;
    const char* expected[] = {
        "channels 2, timebase 48, tempo 96",
        "title \"\xE3\x81\x95\xE3\x81\x8F\xE3\x82\x89\" (6 bytes)",
        "voices 1",
        "  @5  algorithm 4, feedback 4, PMS 0, AMS 0",
        "    op1  31  18   7   7   9  24   1   3   0   0",
        "voice @5",
        "volume 115",
        "pan 2 (left)",
        "detune -7 cents",
        "lfo 2",
        "note o5 c+ (73) length 24 gate 24",
        "rest 24",
        "note o5 d (74) length 72 gate 36",
        "loop point",
        "note o5 e (76) length 24 gate 24",
        "slur",
        "note o5 f (77) length 24 gate 12",
        "lfo off",
        "tempo 80",
        "  168 ticks, loops from tick 120 (48 ticks a loop)",
        "volume 90",
        "note o2 a (45) length 192 gate 192",
        "  192 ticks\n",
        "no PCM data",
    };
    size_t from = 0;
    for (const char* line : expected) {
        size_t at = d.text.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing, in order: " << line << "\n" << d.text;
        from = at;
    }
}

TEST(FmDump, KeyNames)
{
    EXPECT_EQ(mml::key_name(60), "o4 c");
    EXPECT_EQ(mml::key_name(69), "o4 a");
    EXPECT_EQ(mml::key_name(0), "o-1 c");
    EXPECT_EQ(mml::key_name(127), "o9 g");
}

// The fixture's layout: header 24, title 24-25, voice 26-69, table 70-77,
// channel A 78-91 (82 01, 3C 18 00 18 00, 86, 3E 18 00 18 00, FF), channel B 92-95.
Bytes fixture()
{
    return compile("#title T\n@1 piano\nA @1 c8 L d8\nB r4");
}

struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
    const char* error;
};

const Damage damages[] = {
    {"empty", [](Bytes& b) { b.clear(); }, "0 bytes, shorter than the 24-byte header"},
    {"short", [](Bytes& b) { b.resize(23); }, "shorter than the 24-byte header"},
    {"huge", [](Bytes& b) { b.resize(65536); }, "more than the 65535"},
    {"magic", [](Bytes& b) { b[3] = 'X'; }, "not an FM file"},
    {"version", [](Bytes& b) { b[4] = 2; }, "format version 2 is not known"},
    {"flags", [](Bytes& b) { b[5] = 1; }, "flags are 01h"},
    {"no channels", [](Bytes& b) { b[6] = 0; }, "the channel count is 0"},
    {"timebase", [](Bytes& b) { b[7] = 0; b[8] = 0; }, "timebase 0 is outside 1-960"},
    {"tempo", [](Bytes& b) { b[9] = 0xE9; b[10] = 3; }, "tempo 1001 is outside"},
    {"title offset", [](Bytes& b) { b[0x0B] = 96; }, "title offset 0060h is past the end"},
    {"title length", [](Bytes& b) { b[24] = 65; }, "at most 64"},
    {"title overrun", [](Bytes& b) { b[0x0B] = 94; b[94] = 10; }, "title runs past the end"},
    {"voice count", [](Bytes& b) { b[0x0F] = 3; }, "voice table (3 voices at 001Ah) runs past"},
    {"voice field", [](Bytes& b) { b[26 + 4 + 10 + 5] = 128; }, "operator 2: TL 128 is above 127"},
    {"algorithm", [](Bytes& b) { b[27] = 8; }, "algorithm, feedback or LFO sensitivity"},
    {"channel count", [](Bytes& b) { b[6] = 200; }, "channel table (200 entries"},
    {"stream offset", [](Bytes& b) { b[70] = 0xF0; }, "channel 1: the stream runs past"},
    {"stream length", [](Bytes& b) { b[76] = 5; }, "channel 2: the stream runs past"},
    {"unknown event", [](Bytes& b) { b[85] = 0x89; }, "channel 1 at 0055h: unknown event byte 89h"},
    {"operand cut", [](Bytes& b) { b[72] = 4; }, "channel 1 at 0050h: the note's length and gate"},
    {"voice cut", [](Bytes& b) { b[72] = 1; }, "voice number runs past the end of the stream"},
    {"gate", [](Bytes& b) { b[83] = 0x19; }, "gate 25 is longer than the length"},
    {"voice missing", [](Bytes& b) { b[79] = 2; }, "voice @2 is not in the table"},
    {"no end", [](Bytes& b) { b[91] = 0x86; }, "channel 1: the stream has no end event"},
    {"after end", [](Bytes& b) { b[72] = 15; }, "channel 1: 1 bytes follow the end event"},
    {"rest cut", [](Bytes& b) { b[76] = 2; }, "rest's length runs past"},
    {"pcm", [](Bytes& b) { b[0x12] = 90; b[0x14] = 10; }, "PCM data runs past the end"},
};

class FmDumpDamage : public testing::TestWithParam<Damage> {};

TEST_P(FmDumpDamage, RefusedWithAReadableError)
{
    Bytes b = fixture();
    ASSERT_EQ(b.size(), 96u);
    ASSERT_TRUE(mml::dump_fm(b).ok());
    GetParam().apply(b);
    mml::DumpResult d = mml::dump_fm(b);
    ASSERT_FALSE(d.ok()) << GetParam().what;
    EXPECT_NE(d.error.find(GetParam().error), std::string::npos)
        << GetParam().what << ": " << d.error;
}

INSTANTIATE_TEST_SUITE_P(Files, FmDumpDamage, testing::ValuesIn(damages),
                         [](const testing::TestParamInfo<Damage>& i) {
                             std::string n;
                             for (const char* c = i.param.what; *c != '\0'; ++c) {
                                 n += *c == ' ' ? '_' : *c;
                             }
                             return n;
                         });

// Bounds checks hold for every cut and for random damage (the sanitizer build watches).
TEST(FmDump, SurvivesTruncationAndRandomBytes)
{
    Bytes good = fixture();
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(mml::dump_fm(Bytes(good.begin(), good.begin() + static_cast<long>(n))).ok())
            << n;
    }
    std::mt19937 rng(8);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = good;
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            b[rng() % b.size()] = static_cast<uint8_t>(rng());
        }
        mml::dump_fm(b);
    }
}

}  // namespace
