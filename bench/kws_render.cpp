// Render speed of the driver's synthesizer, its CPU use while playing in real time, and the
// same chord through libgme's YM2612 core for comparison.
#include <gme/gme.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "kws/audio_output.h"
#include "kws/playback.h"
#include "kws/render.h"
#include "kws/session.h"
#include "tests/kws/fm_builder.h"

namespace {

using kws_test::FmBuilder;
using kws_test::Stream;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

constexpr uint8_t chord[16] = {48, 52, 55, 60, 64, 67, 72, 76, 79, 84, 36, 43, 59, 62, 71, 74};

// Every channel holds its note of the chord with a four-operator voice and feedback, for ever.
std::vector<uint8_t> chord_piece(int channels) {
    FmBuilder b;
    kws::Voice v = kws_test::test_voice(0, 4);
    v.op[0].sl = v.op[1].sl = v.op[2].sl = v.op[3].sl = 1;
    v.op[0].sr = v.op[1].sr = v.op[2].sr = v.op[3].sr = 0;
    b.voices = {v};
    for (int i = 0; i < channels; ++i)
        b.channels.push_back(Stream().volume(100).loop().note(chord[i], 960, 960).end());
    return b.build();
}

double render_speed(int channels, double seconds) {
    kws::Session session(kws::parse_fm_file(chord_piece(channels), {}).piece, {});
    std::vector<int16_t> out(2 * 4096);
    const size_t frames = static_cast<size_t>(seconds * 44100);
    const double t0 = cpu_seconds();
    for (size_t done = 0; done < frames; done += 4096) session.render(out.data(), 4096);
    const double cpu = cpu_seconds() - t0;
    return seconds / cpu;
}

double realtime_cpu_share(double seconds) {
    kws::Playback playback([] {});
    playback.start(std::make_unique<kws::Session>(kws::parse_fm_file(chord_piece(16), {}).piece, kws::PlaySettings{}));
    kws::DeviceFeed feed(playback);
    std::vector<int16_t> out(2 * 1024);
    const size_t callbacks = static_cast<size_t>(seconds * 44100 / 1024);
    const double t0 = cpu_seconds();
    for (size_t i = 0; i < callbacks; ++i) feed.fill(out.data(), 1024);
    return (cpu_seconds() - t0) / seconds;
}

// A VGM file of the same six-note chord on the YM2612's six FM channels.
std::vector<uint8_t> chord_vgm(double seconds) {
    std::vector<uint8_t> v(0x40, 0);
    auto put32 = [&v](size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
    };
    auto reg = [&v](int port, uint8_t a, uint8_t d) { v.insert(v.end(), {static_cast<uint8_t>(0x52 + port), a, d}); };
    const uint32_t clock = 7670453;
    const uint32_t samples = static_cast<uint32_t>(seconds * 44100);
    std::copy_n("Vgm ", 4, v.begin());
    put32(0x08, 0x150);
    put32(0x18, samples);
    put32(0x2C, clock);
    put32(0x34, 0x40 - 0x34);
    reg(0, 0x22, 0x00);
    reg(0, 0x27, 0x00);
    reg(0, 0x2B, 0x00);
    const uint8_t slots[4] = {0, 8, 4, 12};  // operators 1-4 in register order
    const uint8_t tl[4] = {30, 20, 25, 0};
    for (int ch = 0; ch < 6; ++ch) {
        const int port = ch / 3;
        const uint8_t c = static_cast<uint8_t>(ch % 3);
        for (int op = 0; op < 4; ++op) {
            const uint8_t s = static_cast<uint8_t>(slots[op] + c);
            reg(port, static_cast<uint8_t>(0x30 + s), 0x01);
            reg(port, static_cast<uint8_t>(0x40 + s), tl[op]);
            reg(port, static_cast<uint8_t>(0x50 + s), 0x1F);
            reg(port, static_cast<uint8_t>(0x60 + s), 0x06);
            reg(port, static_cast<uint8_t>(0x70 + s), 0x00);
            reg(port, static_cast<uint8_t>(0x80 + s), 0x16);
            reg(port, static_cast<uint8_t>(0x90 + s), 0x00);
        }
        reg(port, static_cast<uint8_t>(0xB0 + c), 0x2C);  // feedback 5, algorithm 4
        reg(port, static_cast<uint8_t>(0xB4 + c), 0xC0);
        const double hz = 440.0 * std::pow(2.0, (chord[ch] - 69) / 12.0);
        const int block = 4;
        const int fnum = static_cast<int>(hz * 144 * 1048576.0 / clock / (1 << (block - 1)));
        reg(port, static_cast<uint8_t>(0xA4 + c), static_cast<uint8_t>(block << 3 | fnum >> 8));
        reg(port, static_cast<uint8_t>(0xA0 + c), static_cast<uint8_t>(fnum));
        reg(0, 0x28, static_cast<uint8_t>(0xF0 | (port * 4 + c)));
    }
    for (uint32_t left = samples; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, 65535);
        v.insert(v.end(), {0x61, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
        left -= n;
    }
    v.push_back(0x66);
    put32(0x04, static_cast<uint32_t>(v.size() - 4));
    return v;
}

double gme_speed(double seconds) {
    const std::string path = std::string(QNKW_BINARY_DIR) + "/bench_kws_chord.vgm";
    const auto vgm = chord_vgm(seconds + 1);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(vgm.data(), 1, vgm.size(), f);
        std::fclose(f);
    }
    Music_Emu* emu = nullptr;
    if (gme_open_file(path.c_str(), &emu, 44100) || !emu) return 0;
    gme_ignore_silence(emu, 1);
    gme_start_track(emu, 0);
    std::vector<short> out(2 * 4096);
    const size_t frames = static_cast<size_t>(seconds * 44100);
    const double t0 = cpu_seconds();
    long peak = 0;
    for (size_t done = 0; done < frames; done += 4096) {
        gme_play(emu, static_cast<int>(out.size()), out.data());
        for (short s : out) peak = std::max<long>(peak, std::labs(s));
    }
    const double cpu = cpu_seconds() - t0;
    gme_delete(emu);
    std::remove(path.c_str());
    if (peak == 0) std::printf("  (libgme rendered silence)\n");
    return seconds / cpu;
}

}  // namespace

int main() {
    const double speed16 = render_speed(16, 120);
    std::printf("kws render, 16 channels sounding, 44.1 kHz 16-bit stereo: %.0fx real time (target >= 300x)\n",
                speed16);
    const double share = realtime_cpu_share(60);
    std::printf("kws real-time play, 16 channels, audio callback cost: %.3f%% of one core (target < 1%%)\n",
                share * 100);
    const double ours6 = render_speed(6, 60) * 6;
    const double gme6 = gme_speed(20) * 6;
    std::printf("six-channel chord, channel-seconds per CPU second: kws %.0f, libgme YM2612 %.0f, ratio %.1f\n", ours6,
                gme6, gme6 > 0 ? ours6 / gme6 : 0.0);
    return 0;
}
