// The OPN engine as a whole: algorithms, output stages and levels, DAC, pan, views, runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kws/chips/fm_engine.h"
#include "tests/chips/chip_print.h"
#include "tests/chips/fm_test_voice.h"
#include "tests/support/param_name.h"

namespace {

using namespace kws::chips;
using namespace fm_test;

struct CarrierCase {
    uint8_t alg;
    uint8_t carriers;  // bit i: operator i + 1
};
void PrintTo(const CarrierCase& c, std::ostream* os) { *os << "algorithm " << int(c.alg); }

class FmAlgorithm : public testing::TestWithParam<CarrierCase> {};

// One operator at full volume, the others silent: only a carrier reaches the output.
TEST_P(FmAlgorithm, CarrierSet) {
    const CarrierCase& c = GetParam();
    for (int op = 0; op < 4; ++op) {
        FmEngine e(FmFamily::opn);
        uint8_t tl[4] = {127, 127, 127, 127};
        tl[op] = 0;
        voice(e, 0, c.alg, 0, tl);
        frequency(e, 0, 4, 0x269);
        key(e, 0, 0xF);
        const bool carrier = (c.carriers >> op) & 1;
        EXPECT_EQ(peak(render(e, 400), 0) > 4000, carrier) << "algorithm " << int(c.alg) << " operator " << op + 1;
        EXPECT_EQ(e.channel(0).volume, carrier ? 127 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FmAlgorithm,
                         testing::Values(CarrierCase{0, 0x8}, CarrierCase{1, 0x8}, CarrierCase{2, 0x8},
                                         CarrierCase{3, 0x8}, CarrierCase{4, 0xA}, CarrierCase{5, 0xE},
                                         CarrierCase{6, 0xE}, CarrierCase{7, 0xF}),
                         test::PrintedName());

TEST(FmAlgorithm, ModulatorChangesTheCarrier) {
    auto rendered = [](uint8_t tl1) {
        FmEngine e(FmFamily::opn);
        const uint8_t tl[4] = {tl1, 127, 127, 0};
        voice(e, 0, 2, 0, tl);  // operator 1 straight into operator 4
        frequency(e, 0, 4, 0x269);
        key(e, 0, 0xF);
        return render(e, 400);
    };
    EXPECT_NE(rendered(127), rendered(0));
}

TEST(FmFeedback, OnlyOperatorOneFeedsBack) {
    auto rendered = [](uint8_t fb, int op) {
        FmEngine e(FmFamily::opn);
        uint8_t tl[4] = {127, 127, 127, 127};
        tl[op] = 0;
        voice(e, 0, 7, fb, tl);
        frequency(e, 0, 4, 0x269);
        key(e, 0, 0xF);
        return render(e, 400);
    };
    EXPECT_NE(rendered(0, 0), rendered(7, 0));
    EXPECT_EQ(rendered(0, 3), rendered(7, 3));
}

struct LevelCase {
    FmFamily family;
    int32_t high, low;  // extremes of one full-volume sine carrier on channel 1
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << testing::PrintToString(c.family); }

class FmLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(FmLevel, OneSineCarrier) {
    const LevelCase& c = GetParam();
    FmEngine e(c.family);
    e.write(0, 0x29, 0x80);
    const uint8_t tl[4] = {127, 127, 127, 0};
    voice(e, 0, 7, 0, tl);
    frequency(e, 0, 4, 0x269);
    key(e, 0, 0xF);
    const std::vector<int32_t> out = render(e, 2000);
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    EXPECT_EQ(*hi, c.high);
    EXPECT_EQ(*lo, c.low);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FmLevel,
    testing::Values(LevelCase{FmFamily::opn, 8160, -8176},   // 14 bits, rounded by the float DAC
                    LevelCase{FmFamily::opna, 4080, -4088},  // 13 bits
                    // 9 bits on one of four DAC cycles, the sign on the rest, 5 silent channels' +4.
                    LevelCase{FmFamily::opn2, (256 + 3 + 20) * 21, (-256 - 3 + 20) * 21},
                    LevelCase{FmFamily::opn2c, 3 * 255 * 7, 3 * -256 * 7}),
    test::PrintedName());

struct ClipCase {
    FmFamily family;
    int channels;
    int32_t high, low;
};
void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.family) << " " << c.channels << " channels";
}

class FmClip : public testing::TestWithParam<ClipCase> {};

// Four full carriers in phase on each channel.
TEST_P(FmClip, FullCarriers) {
    const ClipCase& c = GetParam();
    FmEngine e(c.family);
    e.write(0, 0x29, 0x80);
    const uint8_t tl[4] = {0, 0, 0, 0};
    for (int ch = 0; ch < c.channels; ++ch) {
        voice(e, ch, 7, 0, tl);
        frequency(e, ch, 4, 0x269);
        key(e, ch, 0xF);
    }
    const std::vector<int32_t> out = render(e, 2000);
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    EXPECT_EQ(*hi, c.high);
    EXPECT_EQ(*lo, c.low);
}

INSTANTIATE_TEST_SUITE_P(Table, FmClip,
                         testing::Values(ClipCase{FmFamily::opn, 3, 32704, -32768},  // the 16-bit sum, then the DAC
                                         ClipCase{FmFamily::opna, 6, 32704, -32768},
                                         // The accumulator saturates at +256 and -257.
                                         ClipCase{FmFamily::opn2, 1, (256 + 4 + 20) * 21, (-257 - 3 + 20) * 21},
                                         ClipCase{FmFamily::opn2, 6, (256 + 4) * 6 * 21, (-257 - 3) * 6 * 21}),
                         test::PrintedName());

TEST(FmFloatDac, KeepsTenSignificantBits) {
    EXPECT_EQ(FmEngine::float_dac(511), 511);
    EXPECT_EQ(FmEngine::float_dac(-512), -512);
    EXPECT_EQ(FmEngine::float_dac(513), 512);
    EXPECT_EQ(FmEngine::float_dac(8168), 8160);
    EXPECT_EQ(FmEngine::float_dac(-8168), -8176);
    EXPECT_EQ(FmEngine::float_dac(40000), 32704);
    EXPECT_EQ(FmEngine::float_dac(-40000), -32768);
}

TEST(FmFloatDac, CanBeLeftToTheChipAround) {
    FmEngine e(FmFamily::opna);
    e.set_dac_rounding(false);
    const uint8_t tl[4] = {127, 127, 127, 0};
    voice(e, 0, 7, 0, tl);
    frequency(e, 0, 4, 0x269);
    key(e, 0, 0xF);
    EXPECT_EQ(peak(render(e, 2000), 0), 4084);
}

TEST(FmDac, ReplacesChannel6) {
    FmEngine e(FmFamily::opn2);
    const uint8_t tl[4] = {127, 127, 127, 0};
    voice(e, 5, 7, 0, tl);
    frequency(e, 5, 4, 0x269);
    key(e, 5, 0xF);
    e.write(0, 0x2B, 0x80);
    e.write(0, 0x2A, 0xFF);
    EXPECT_EQ(e.channel(5).kind, ChannelView::dac);
    std::vector<int32_t> out = render(e, 100);
    for (int32_t v : out) ASSERT_EQ(v, (254 + 4 + 5 * 4) * 21);
    e.write(0, 0x2A, 0x00);
    out = render(e, 10);
    EXPECT_EQ(out[0], (-256 - 3 + 5 * 4) * 21);
    e.write(0, 0x2B, 0x00);
    EXPECT_EQ(e.channel(5).kind, ChannelView::fm);
    EXPECT_GT(swing(render(e, 400)), 5000);
}

TEST(FmDac, OnlyOnOpn2) {
    FmEngine e(FmFamily::opna);
    e.write(0, 0x2B, 0x80);
    e.write(0, 0x2A, 0xFF);
    EXPECT_EQ(e.channel(5).kind, ChannelView::fm);
    EXPECT_EQ(peak(render(e, 10), 0), 0);
    EXPECT_TRUE(e.quiet());
}

TEST(FmDac, QuietWhileAtTheMidpoint) {
    FmEngine e(FmFamily::opn2);
    e.write(0, 0x2B, 0x80);
    e.write(0, 0x2A, 0x80);
    EXPECT_TRUE(e.quiet());
    e.write(0, 0x2A, 0x81);
    EXPECT_FALSE(e.quiet());
}

TEST(FmOpna, ChannelsFourToSixNeedSixChannelMode) {
    for (const bool six : {false, true}) {
        FmEngine e(FmFamily::opna);
        if (six) e.write(0, 0x29, 0x80);
        const uint8_t tl[4] = {127, 127, 127, 0};
        voice(e, 3, 7, 0, tl);
        frequency(e, 3, 4, 0x269);
        key(e, 3, 0xF);
        EXPECT_EQ(peak(render(e, 400), 0) > 1000, six);
        EXPECT_TRUE(e.channel(3).keyed);
    }
}

struct PanCase {
    FmFamily family;
    uint8_t b4;
    bool left, right;
    uint8_t view;
};
void PrintTo(const PanCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.family) << " b4 " << test::hex(c.b4);
}

class FmPan : public testing::TestWithParam<PanCase> {};

TEST_P(FmPan, Sides) {
    const PanCase& c = GetParam();
    FmEngine e(c.family);
    const uint8_t tl[4] = {127, 127, 127, 0};
    voice(e, 0, 7, 0, tl, c.b4);
    frequency(e, 0, 4, 0x269);
    key(e, 0, 0xF);
    const std::vector<int32_t> out = render(e, 400);
    std::vector<int32_t> l, r;
    for (size_t i = 0; i < out.size(); i += 2) {
        l.push_back(out[i]);
        r.push_back(out[i + 1]);
    }
    EXPECT_EQ(swing(l) > 2000, c.left);
    EXPECT_EQ(swing(r) > 2000, c.right);
    EXPECT_EQ(e.channel(0).pan, c.view);
}

INSTANTIATE_TEST_SUITE_P(Table, FmPan,
                         testing::Values(PanCase{FmFamily::opna, 0xC0, true, true, 3},
                                         PanCase{FmFamily::opna, 0x80, true, false, 2},
                                         PanCase{FmFamily::opna, 0x40, false, true, 1},
                                         PanCase{FmFamily::opn2, 0x80, true, false, 2},
                                         PanCase{FmFamily::opn, 0x00, true, true, 3}),
                         test::PrintedName());  // no B4h on the OPN

TEST(FmChannelView, KeyVolumeAndState) {
    FmEngine e(FmFamily::opna);
    EXPECT_EQ(e.channel_count(), 6);
    EXPECT_EQ(e.channel(0).key, 0xFF);
    EXPECT_FALSE(e.channel(0).keyed);
    const uint8_t tl[4] = {0, 20, 0, 50};
    voice(e, 1, 4, 0, tl);  // carriers 2 and 4
    // 440 Hz at block 4: F-number = 440 * 2^21 / (rate * 16).
    const uint16_t fnum = static_cast<uint16_t>(std::lround(440.0 * 2097152 / (e.sample_rate() * 16)));
    frequency(e, 1, 4, fnum);
    key(e, 1, 0x1);
    const ChannelView v = e.channel(1);
    EXPECT_EQ(v.kind, ChannelView::fm);
    EXPECT_EQ(v.key, 69);
    EXPECT_EQ(v.volume, 127 - 20);
    EXPECT_TRUE(v.keyed);
    frequency(e, 1, 5, fnum);
    EXPECT_EQ(e.channel(1).key, 81);
    e.set_sample_rate(e.sample_rate() / 2);
    EXPECT_EQ(e.channel(1).key, 69);
    EXPECT_EQ(FmEngine(FmFamily::opn).channel_count(), 3);
}

TEST(FmBadInput, IgnoredWithoutHarm) {
    FmEngine e(FmFamily::opn);
    e.write(1, 0xB4, 0x00);  // no bank 1 on the OPN
    e.write(2, 0x30, 0x0F);
    e.write(0, 0x33, 0x0F);  // channel slot 3 does not exist
    e.write(0, 0x28, 0xF3);
    e.write(0, 0x28, 0xF4);  // channel 4 on a 3-channel chip
    e.write(0, 0x2D, 0xFF);
    e.write(0, 0x2F, 0xFF);
    e.write(0, 0xFF, 0xFF);
    EXPECT_TRUE(e.quiet());
    EXPECT_EQ(e.channel(-1).key, 0xFF);
    EXPECT_EQ(e.channel(3).key, 0xFF);
    EXPECT_EQ(e.operator_view(0, 4).state, 3);
    e.generate(nullptr, 100);
    int32_t one[2] = {7, 7};
    e.generate(one, 0);
    EXPECT_EQ(one[0], 7);
    e.set_sample_rate(-1);
    e.set_sample_rate(std::nan(""));
    EXPECT_GT(e.sample_rate(), 0);
}

TEST(FmReset, BackToSilence) {
    FmEngine e(FmFamily::opn2);
    const uint8_t tl[4] = {127, 127, 127, 0};
    voice(e, 0, 7, 0, tl);
    frequency(e, 0, 4, 0x269);
    key(e, 0, 0xF);
    e.write(0, 0x24, 0xFF);
    e.write(0, 0x27, 0x05);
    render(e, 100);
    EXPECT_FALSE(e.quiet());
    e.reset();
    EXPECT_TRUE(e.quiet());
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(e.channel(0).key, 0xFF);
    EXPECT_EQ(swing(render(e, 100)), 0);
}

// A busy piece (LFO, SSG-EG, decays, channel 3 mode, CSM, the DAC) rendered whole and in
// pieces of other sizes gives the same samples: runs split nowhere audible.
enum class Kernel { scalar, avx2, avx512 };

void use(FmEngine& e, Kernel k) {
    e.set_simd(k != Kernel::scalar);
    e.set_avx512(k == Kernel::avx512);
}

// Channel ch plays algorithm (ch + first_algorithm) % 8; the channels take both sides, the left
// or the right in turn.
std::vector<int32_t> busy(FmFamily family, const std::vector<size_t>& pieces, Kernel kernel = Kernel::avx512,
                          int first_algorithm = 2) {
    FmEngine e(family);
    use(e, kernel);
    e.write(0, 0x29, 0x80);
    e.write(0, 0x22, 0x0B);
    for (int ch = 0; ch < e.channel_count(); ++ch) {
        const uint8_t tl[4] = {static_cast<uint8_t>(20 + ch), 30, 25, 5};
        const uint8_t pan = ch % 3 == 0 ? 0xC0 : ch % 3 == 1 ? 0x80 : 0x40;
        voice(e, ch, static_cast<uint8_t>((ch + first_algorithm) % 8), static_cast<uint8_t>(ch), tl,
              static_cast<uint8_t>(pan | (ch % 4) << 4 | ch));
        const uint8_t bank = static_cast<uint8_t>(ch / 3), c = static_cast<uint8_t>(ch % 3);
        e.write(bank, static_cast<uint8_t>(0x60 + c), static_cast<uint8_t>(0x80 | (8 + ch)));
        e.write(bank, static_cast<uint8_t>(0x84 + c), 0x35);
        e.write(bank, static_cast<uint8_t>(0x98 + c), static_cast<uint8_t>(0x08 + ch));
        e.write(bank, static_cast<uint8_t>(0x5C + c), 0x8C);
        frequency(e, ch, static_cast<uint8_t>(3 + ch % 3), static_cast<uint16_t>(0x269 + 37 * ch));
        key(e, ch, 0xF);
    }
    e.write(0, 0xAD, 0x22);
    e.write(0, 0xA9, 0x10);
    e.write(0, 0x24, 0xF0);
    e.write(0, 0x27, 0x85);
    std::vector<int32_t> out;
    size_t piece = 0;
    for (size_t done = 0; done < 6000;) {
        // Every split writes halfway: channel 2 keyed off, the DAC on.
        if (done == 3000) {
            key(e, 1, 0x0);
            e.write(0, 0x2B, 0x80);
            e.write(0, 0x2A, 0x90);
        }
        const size_t k = std::min(pieces[piece++ % pieces.size()], (done < 3000 ? 3000 : 6000) - done);
        std::vector<int32_t> part(2 * k);
        e.generate(part.data(), k);
        out.insert(out.end(), part.begin(), part.end());
        done += k;
    }
    return out;
}

class FmRuns : public testing::TestWithParam<FmFamily> {};

TEST_P(FmRuns, PiecesDoNotMatter) {
    const std::vector<int32_t> whole = busy(GetParam(), {3000});
    EXPECT_GT(swing(whole), 1000);
    for (const std::vector<size_t>& pieces : {std::vector<size_t>{1}, {7, 1, 300}, {256, 255, 257}, {1000}})
        EXPECT_EQ(busy(GetParam(), pieces), whole) << "first piece " << pieces[0];
}

// Each vector kernel the CPU has gives the scalar kernel's samples, for every algorithm and for
// runs cut short of the kernels' blocks.
TEST_P(FmRuns, VectorKernelsMatchScalar) {
    FmEngine probe(GetParam());
    if (!probe.simd()) GTEST_SKIP() << "no vector kernel on this CPU (or QNKW_SIMD=off)";
    std::vector<Kernel> kernels = {Kernel::avx2};
    if (probe.avx512()) kernels.push_back(Kernel::avx512);
    for (int first = 0; first < 8; first += 3) {
        for (const std::vector<size_t>& pieces : {std::vector<size_t>{3000}, {7, 1, 300}, {64}, {33, 31}}) {
            const std::vector<int32_t> scalar = busy(GetParam(), pieces, Kernel::scalar, first);
            for (Kernel k : kernels)
                EXPECT_EQ(busy(GetParam(), pieces, k, first), scalar)
                    << (k == Kernel::avx2 ? "AVX2" : "AVX-512") << ", algorithms from " << first << ", first piece "
                    << pieces[0];
        }
    }
}

// Carriers at full level in phase reach the largest sums the kernels add (four of 8180 for
// algorithm 7 on the OPN, unhalved): the vector kernels' sums must not wrap. Three such channels
// clip the OPN's and OPNA's 16 bits, with and without the float DAC's rounding.
TEST_P(FmRuns, VectorKernelsAtFullLevel) {
    FmEngine probe(GetParam());
    if (!probe.simd()) GTEST_SKIP() << "no vector kernel on this CPU (or QNKW_SIMD=off)";
    for (const uint8_t alg : {4, 5, 6, 7}) {
        for (const bool rounding : {true, false}) {
            auto run = [&](Kernel k) {
                FmEngine e(GetParam());
                use(e, k);
                e.set_dac_rounding(rounding);
                const uint8_t tl[4] = {0, 0, 0, 0};
                for (int ch = 0; ch < 3; ++ch) {
                    voice(e, ch, alg, 0, tl);
                    frequency(e, ch, 4, 0x269);
                    key(e, ch, 0xF);
                }
                return render(e, 2000);
            };
            const std::vector<int32_t> scalar = run(Kernel::scalar);
            const std::string name = "algorithm " + std::to_string(alg) + (rounding ? ", rounded" : "");
            EXPECT_GT(peak(scalar, 0), 5000) << name;
            EXPECT_EQ(run(Kernel::avx2), scalar) << name;
            if (probe.avx512()) {
                EXPECT_EQ(run(Kernel::avx512), scalar) << name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, FmRuns,
                         testing::Values(FmFamily::opn, FmFamily::opna, FmFamily::opn2, FmFamily::opn2c),
                         test::PrintedName());

}  // namespace
