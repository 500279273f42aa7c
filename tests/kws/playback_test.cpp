// The playing side: the device feed keeps a piece's pitch at any rate and leaves no images
// of a lower rate, and the hand-over keeps up with many commands.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

#include "kws/audio_output.h"
#include "kws/playback.h"
#include "tests/support/fm_builder.h"

namespace {

using test::FmBuilder;
using test::Stream;

// A4 at full volume: a lone carrier at -18 dBFS, loud enough to measure images 90 dB down in
// 16-bit samples.
std::unique_ptr<kws::Session> a4_session(int rate_index) {
    FmBuilder b;
    b.channels = {Stream().volume(127).note(69, 960, 960).end()};
    kws::PlaySettings play;
    play.rate_index = rate_index;
    return std::make_unique<kws::Session>(kws::parse_fm_file(b.build(), {}).piece, play);
}

double rising_crossings_hz(const std::vector<int16_t>& stereo, size_t from, size_t to, double rate) {
    double first = -1, last = -1;
    int n = 0;
    for (size_t i = from + 1; i < to; ++i) {
        const int a = stereo[2 * (i - 1)], b = stereo[2 * i];
        if (a < 0 && b >= 0) {
            const double t = static_cast<double>(i - 1) + static_cast<double>(-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            ++n;
        }
    }
    return n < 2 ? 0 : (n - 1) / (last - first) * rate;
}

TEST(DeviceFeed, KeepsThePitchAtEveryRate) {
    for (int rate_index = 0; rate_index < 7; ++rate_index) {
        kws::Playback playback([] {});
        playback.start(a4_session(rate_index));
        kws::DeviceFeed feed(playback);
        std::vector<int16_t> out(2 * 44100);
        for (size_t done = 0; done < 44100; done += 441) feed.fill(out.data() + 2 * done, 441);
        EXPECT_NEAR(rising_crossings_hz(out, 4410, 44100, 44100), 440.0, 1.0) << "rate index " << rate_index;
    }
}

// The spectrum's magnitudes of `n` (a power of two) left-channel frames from `from`, through a
// 4-term Blackman-Harris window (side lobes at -92 dB).
std::vector<double> left_spectrum(const std::vector<int16_t>& stereo, size_t from, size_t n) {
    const double pi = std::acos(-1.0);
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = 2 * pi * static_cast<double>(i) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = stereo[2 * (from + i)] * w;
    }
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                const auto w = std::polar(1.0, -2 * pi * static_cast<double>(k) / static_cast<double>(len));
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    std::vector<double> mag(n / 2);
    for (size_t k = 0; k < n / 2; ++k) mag[k] = std::abs(a[k]);
    return mag;
}

// A 22.05 kHz piece has nothing above 11.025 kHz; at the device's rate the images of what it
// has (from 22.05 kHz less its 20 kHz-relative pass band on) stay 90 dB under it.
TEST(DeviceFeed, LeavesNoImagesOfALowerRate) {
    kws::Playback playback([] {});
    playback.start(a4_session(2));
    kws::DeviceFeed feed(playback);
    constexpr size_t frames = 16384, n = 8192;
    std::vector<int16_t> out(2 * frames);
    for (size_t done = 0; done < frames; done += 512) feed.fill(out.data() + 2 * done, 512);
    const auto mag = left_spectrum(out, frames - n, n);
    const double hz_per_bin = 44100.0 / n;
    double band = 0, images = 0;
    for (size_t k = 1; k < n / 2; ++k) {
        const double hz = static_cast<double>(k) * hz_per_bin;
        if (hz < 22050.0 * 0.45) band = std::max(band, mag[k]);
        if (hz > 22050.0 - 22050.0 * 0.45) images = std::max(images, mag[k]);
    }
    ASSERT_GT(band, 1000.0) << "the note sounds";
    EXPECT_LT(20 * std::log10(images / band), -90.0);
}

TEST(Playback, StatusFollowsCommandsBeforeThePlayingSideRuns) {
    int changes = 0;
    kws::Playback playback([&changes] { ++changes; });
    EXPECT_EQ(playback.status(), 0xFF);
    playback.start(a4_session(6));
    EXPECT_EQ(playback.status(), 0) << "playing as soon as it is started";
    std::vector<int16_t> out(2 * 64);
    playback.pull(out.data(), 64);
    EXPECT_EQ(playback.status(), 0);
    playback.stop();
    EXPECT_EQ(playback.status(), 0xFF) << "stopped before the playing side hears it";
    playback.pull(out.data(), 64);
    EXPECT_EQ(playback.status(), 0xFF);
    EXPECT_GE(changes, 2);
    // More commands than the queue holds, with the playing side keeping up now and then.
    for (int i = 0; i < 500; ++i) {
        playback.start(a4_session(6));
        if (i % 50 == 0) playback.pull(out.data(), 1);
    }
    playback.pull(out.data(), 1);
    playback.collect();
    EXPECT_EQ(playback.status(), 0);
}

}  // namespace

// What the playing side made before a start or a stop is no longer wanted until it has taken
// that command; a fade changes nothing already made, and the end of a finished piece is heard.
TEST(Playback, AStartOrAStopWaitsUntilThePlayingSideTakesIt) {
    auto short_session = [] {
        FmBuilder b;
        b.channels = {Stream().volume(127).note(69, 4, 4).end()};
        return std::make_unique<kws::Session>(kws::parse_fm_file(b.build(), {}).piece, kws::PlaySettings{});
    };
    kws::Playback playback([] {});
    std::vector<int16_t> out(2 * 256);
    struct Step {
        const char* what;
        std::function<void()> act;
        bool waits;
    };
    const Step steps[] = {
        {"nothing sent", [] {}, false},
        {"start while nothing plays", [&] { playback.start(a4_session(6)); }, false},
        {"taken", [&] { playback.pull(out.data(), 64); }, false},
        {"fade", [&] { playback.fade(1000); }, false},
        {"stop and start", [&] { playback.stop(), playback.start(short_session()); }, true},
        {"both taken", [&] { playback.pull(out.data(), 64); }, false},
        {"played to its end",
         [&] {
             for (int i = 0; i < 2000 && !playback.quiet(); ++i) playback.pull(out.data(), 256);
         },
         false},
        {"the next piece after the end", [&] { playback.start(a4_session(6)); }, false},
        {"taken", [&] { playback.pull(out.data(), 64); }, false},
        {"stop", [&] { playback.stop(); }, true},
        {"stop taken", [&] { playback.pull(out.data(), 64); }, false},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(playback.start_or_stop_waits(), s.waits) << s.what;
    }
    playback.collect();
}

// The channel entries as they were a while ago, for a view that follows what is heard: a rest
// of half a second, then a note for half a second, looked at three quarters of a second in.
TEST(ChannelHistory, EntriesBehindAreThoseOfThatMoment) {
    FmBuilder b;
    b.channels = {Stream().volume(127).rest(48).note(69, 48, 48).end()};
    kws::PlaySettings play;
    play.rate_index = 6;
    kws::Session session(kws::parse_fm_file(b.build(), {}).piece, play);
    const uint64_t second = session.rate();
    std::vector<int16_t> out(2 * 256);
    for (uint64_t done = 0; done < second * 3 / 4; done += 256) session.render(out.data(), 256);
    auto keyed = [](uint32_t info) { return (info >> 31) != 0; };
    struct Case {
        const char* when;
        uint64_t frames_ago;
        bool keyed;
    };
    const Case cases[] = {
        {"now", 0, true},
        {"in the note", second / 8, true},
        {"in the rest", second / 2, false},
        {"before the piece", 10 * second, false},
    };
    for (const Case& c : cases) EXPECT_EQ(keyed(session.channel_info_behind(0, c.frames_ago)), c.keyed) << c.when;
    EXPECT_EQ(session.channel_info_behind(0, 0), session.channel_info(0));
}
