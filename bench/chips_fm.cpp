// Speed of the OPN-family FM engine in real-time factors, and the same YM2612 log through libgme.
#include <benchmark/benchmark.h>
#include <gme/gme.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kws/chips/fm_engine.h"

namespace {

using kws::chips::FmEngine;
using kws::chips::FmFamily;

constexpr uint8_t chord[6] = {48, 55, 60, 64, 67, 72};

struct Write {
    uint8_t bank, reg, value;
};

// Six channels holding a chord of four-operator voices with feedback, each algorithm once or
// twice; `lfo` adds vibrato and tremolo on every channel.
std::vector<Write> chord_writes(double clock, bool lfo) {
    std::vector<Write> w;
    w.push_back({0, 0x29, 0x80});
    w.push_back({0, 0x22, static_cast<uint8_t>(lfo ? 0x0B : 0x00)});
    const uint8_t slots[4] = {0, 8, 4, 12};
    const uint8_t tl[4] = {30, 24, 28, 4};
    for (int ch = 0; ch < 6; ++ch) {
        const uint8_t bank = static_cast<uint8_t>(ch / 3);
        const uint8_t c = static_cast<uint8_t>(ch % 3);
        for (int op = 0; op < 4; ++op) {
            const uint8_t s = static_cast<uint8_t>(slots[op] + c);
            w.push_back({bank, static_cast<uint8_t>(0x30 + s), static_cast<uint8_t>(op + 1)});
            w.push_back({bank, static_cast<uint8_t>(0x40 + s), tl[op]});
            w.push_back({bank, static_cast<uint8_t>(0x50 + s), 0x1F});
            w.push_back({bank, static_cast<uint8_t>(0x60 + s), static_cast<uint8_t>(lfo ? 0x84 : 0x04)});
            w.push_back({bank, static_cast<uint8_t>(0x70 + s), 0x00});
            w.push_back({bank, static_cast<uint8_t>(0x80 + s), 0x26});
        }
        w.push_back({bank, static_cast<uint8_t>(0xB0 + c), static_cast<uint8_t>(0x28 | (ch + 2) % 8)});
        w.push_back({bank, static_cast<uint8_t>(0xB4 + c), static_cast<uint8_t>(lfo ? 0xD3 : 0xC0)});
        const double hz = 440.0 * std::pow(2.0, (chord[ch] - 69) / 12.0);
        const int block = 4;
        const int fnum = static_cast<int>(hz * 144 * 2097152.0 / clock / (1 << block));
        w.push_back({bank, static_cast<uint8_t>(0xA4 + c), static_cast<uint8_t>(block << 3 | fnum >> 8)});
        w.push_back({bank, static_cast<uint8_t>(0xA0 + c), static_cast<uint8_t>(fnum & 0xFF)});
        w.push_back({0, 0x28, static_cast<uint8_t>(0xF0 | c | (bank << 2))});
    }
    return w;
}

// Which kernel runs operators 2-4: the best the CPU has, or one forced.
enum class Kernel { best, avx2, scalar };

// One second of FM samples a loop; the counter is seconds of sound per second of time.
void six_channels(benchmark::State& state, FmFamily family, double clock, bool lfo, Kernel kernel = Kernel::best) {
    FmEngine e(family);
    if (kernel == Kernel::scalar) e.set_simd(false);
    if (kernel == Kernel::avx2) e.set_avx512(false);
    for (const Write& w : chord_writes(clock, lfo)) e.write(w.bank, w.reg, w.value);
    const size_t rate = static_cast<size_t>(clock / 144);
    std::vector<int32_t> out(2 * rate);
    for (auto _ : state) {
        // Runs of 64 samples, as a log's register writes would split them.
        for (size_t done = 0; done < rate; done += 64)
            e.generate(out.data() + 2 * done, std::min<size_t>(64, rate - done));
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Opna_SixChannels(benchmark::State& s) { six_channels(s, FmFamily::opna, 7987200, false); }
void BM_Opna_SixChannelsLfo(benchmark::State& s) { six_channels(s, FmFamily::opna, 7987200, true); }
void BM_Opn2_SixChannels(benchmark::State& s) { six_channels(s, FmFamily::opn2, 7670453, false); }
BENCHMARK(BM_Opna_SixChannels)->Unit(benchmark::kMillisecond);
// The same through the AVX2 and the scalar kernels, beside the AVX-512 one where the CPU has it.
void BM_Opna_SixChannelsAvx2(benchmark::State& s) { six_channels(s, FmFamily::opna, 7987200, false, Kernel::avx2); }
void BM_Opna_SixChannelsScalar(benchmark::State& s) { six_channels(s, FmFamily::opna, 7987200, false, Kernel::scalar); }
BENCHMARK(BM_Opna_SixChannelsAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opna_SixChannelsScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opna_SixChannelsLfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opn2_SixChannels)->Unit(benchmark::kMillisecond);

// Five channels of the chord and 8.9 kHz PCM on the DAC: a register write every 6 samples.
void BM_Opn2_DacStream(benchmark::State& state) {
    FmEngine e(FmFamily::opn2);
    for (const Write& w : chord_writes(7670453, false)) e.write(w.bank, w.reg, w.value);
    e.write(0, 0x2B, 0x80);
    const size_t rate = static_cast<size_t>(7670453 / 144);
    std::vector<int32_t> out(2 * rate);
    uint8_t pcm = 0;
    for (auto _ : state) {
        for (size_t done = 0; done < rate; done += 6) {
            e.write(0, 0x2A, pcm += 37);
            e.generate(out.data() + 2 * done, std::min<size_t>(6, rate - done));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Opn2_DacStream)->Unit(benchmark::kMillisecond);

// Nothing keyed: the engine only keeps its counters.
void BM_Opna_Silent(benchmark::State& state) {
    FmEngine e(FmFamily::opna);
    std::vector<int32_t> out(2 * 55466);
    for (auto _ : state) {
        e.generate(out.data(), 55466);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Opna_Silent)->Unit(benchmark::kMillisecond);

// The chord as a YM2612 VGM file, `seconds` long, for libgme and for the engine.
std::vector<uint8_t> chord_vgm(double seconds) {
    const uint32_t clock = 7670453;
    std::vector<uint8_t> v(0x40, 0);
    auto put32 = [&v](size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
    };
    const uint32_t samples = static_cast<uint32_t>(seconds * 44100);
    v[0] = 'V', v[1] = 'g', v[2] = 'm', v[3] = ' ';
    put32(0x08, 0x150);
    put32(0x18, samples);
    put32(0x2C, clock);
    put32(0x34, 0x40 - 0x34);
    for (const Write& w : chord_writes(clock, false)) {
        if (w.reg == 0x29) continue;
        v.insert(v.end(), {static_cast<uint8_t>(0x52 + w.bank), w.reg, w.value});
    }
    for (uint32_t left = samples; left > 0;) {
        const uint32_t k = std::min<uint32_t>(left, 735);
        v.insert(v.end(), {0x61, static_cast<uint8_t>(k & 0xFF), static_cast<uint8_t>(k >> 8)});
        left -= k;
    }
    v.push_back(0x66);
    put32(0x04, static_cast<uint32_t>(v.size() - 4));
    return v;
}

// The VGM through the engine, the waits turned into FM samples (53267 a second).
void BM_Opn2_Vgm(benchmark::State& state) {
    const std::vector<uint8_t> vgm = chord_vgm(10);
    std::vector<int32_t> out(2 * 4096);
    for (auto _ : state) {
        FmEngine e(FmFamily::opn2);
        double pos = 0;
        size_t done = 0;
        for (size_t i = 0x40; i < vgm.size() && vgm[i] != 0x66;) {
            const uint8_t c = vgm[i];
            if (c == 0x52 || c == 0x53) {
                e.write(c & 1, vgm[i + 1], vgm[i + 2]);
                i += 3;
            } else {
                pos += vgm[i + 1] | vgm[i + 2] << 8;
                const size_t target = static_cast<size_t>(pos * (7670453.0 / 144) / 44100);
                while (done < target) {
                    const size_t k = std::min<size_t>(4096, target - done);
                    e.generate(out.data(), k);
                    done += k;
                }
                i += 3;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime"] =
        benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Opn2_Vgm)->Unit(benchmark::kMillisecond);

// libgme's YM2612 on the same VGM at 44.1 kHz (its own resampling included).
void BM_Libgme_Vgm(benchmark::State& state) {
    const std::vector<uint8_t> vgm = chord_vgm(10);
    std::vector<short> out(2 * 4096);
    for (auto _ : state) {
        Music_Emu* emu = nullptr;
        if (gme_open_data(vgm.data(), static_cast<long>(vgm.size()), &emu, 44100) || !emu) {
            state.SkipWithError("libgme cannot open the log");
            return;
        }
        gme_ignore_silence(emu, 1);
        gme_start_track(emu, 0);
        for (size_t done = 0; done < 10 * 44100; done += 4096) gme_play(emu, static_cast<int>(out.size()), out.data());
        gme_delete(emu);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime"] =
        benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Libgme_Vgm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
