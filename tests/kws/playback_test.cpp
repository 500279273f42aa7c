// The playing side: the device feed keeps a piece's pitch at any rate, and the hand-over
// keeps up with many commands.
#include <gtest/gtest.h>

#include <cmath>

#include "kws/audio_output.h"
#include "kws/playback.h"
#include "tests/kws/fm_builder.h"

namespace {

using kws_test::FmBuilder;
using kws_test::Stream;

std::unique_ptr<kws::Session> a4_session(int rate_index) {
    FmBuilder b;
    b.channels = {Stream().note(69, 960, 960).end()};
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
