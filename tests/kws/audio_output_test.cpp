// The outputs rest while nothing plays and take a command up at once: the silent timer, the
// audio device on SDL's dummy driver (real time, no sound card) and a private sound server's
// stream, with short pieces. Also the buffer setting, a feed whose samples do not depend on the
// device's buffer size, and the sound server and SDL2's disk driver giving out the feed's samples unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "kws/audio_output.h"
#include "kws/playback.h"
#include "tests/support/fm_builder.h"
#include "tests/support/param_name.h"
#include "tests/support/sound_server.h"
#include "tests/support/shell.h"

namespace {

using namespace std::chrono_literals;
using test::FmBuilder;
using test::Stream;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// A4 for `ticks` (96 a second), at `rate_index`.
std::unique_ptr<kws::Session> note(uint16_t ticks, int rate_index = 0) {
    FmBuilder b;
    b.channels = {Stream().volume(127).note(69, ticks, ticks).end()};
    kws::PlaySettings play;
    play.rate_index = rate_index;
    return std::make_unique<kws::Session>(kws::parse_fm_file(b.build(), {}).piece, play);
}

TEST(AudioBuffer, FramesAreTheNearestPowerOfTwoInRange) {
    struct Case {
        uint32_t ms;
        size_t frames;
    };
    const Case cases[] = {
        {0, 256},     {1, 256},      {6, 256},    // never below 256
        {10, 512},    {20, 1024},    {50, 2048},  // 441, 882 and 2205 frames
        {100, 4096},  {150, 8192},                // 4410 and 6615
        {372, 16384}, {1000, 16384},              // never above 16384
    };
    for (const Case& c : cases) EXPECT_EQ(kws::buffer_frames(c.ms), c.frames) << c.ms << " ms";
}

TEST(AudioBuffer, SettingFromTheEnvironment) {
    constexpr uint32_t fallback = 0;  // each device's own
    struct Case {
        const char* value;
        uint32_t ms;
    };
    const Case cases[] = {
        {nullptr, fallback}, {"", fallback},     {"50", 50},        {"1", 1},           {"1000", 1000},
        {"0", fallback},     {"1001", fallback}, {"-20", fallback}, {"20ms", fallback}, {"fast", fallback},
    };
    for (const Case& c : cases) {
        if (c.value)
            ::setenv("QNKW_AUDIO_BUFFER", c.value, 1);
        else
            ::unsetenv("QNKW_AUDIO_BUFFER");
        EXPECT_EQ(kws::buffer_ms_from_env(), c.ms) << (c.value ? c.value : "unset");
    }
    ::unsetenv("QNKW_AUDIO_BUFFER");
}

// The device's buffers cut the stream anywhere, and a piece may start on a feed that has
// played silence or on a new one; what it plays is the same.
TEST(DeviceFeed, SamplesDoNotDependOnTheBufferSize) {
    constexpr size_t total = 3 * 16384;
    auto play = [](size_t buffer, size_t silence_before) {
        kws::Playback playback([] {});
        kws::DeviceFeed feed(playback);
        std::vector<int16_t> out(2 * total);
        for (size_t done = 0; done < silence_before; done += buffer)
            feed.fill(out.data(), std::min(buffer, silence_before - done));
        playback.start(note(48, 2));
        for (size_t done = 0; done < total; done += buffer)
            feed.fill(out.data() + 2 * done, std::min(buffer, total - done));
        return out;
    };
    const std::vector<int16_t> reference = play(256, 0);
    for (size_t buffer : {size_t{1}, size_t{441}, size_t{1024}, size_t{4096}, size_t{16384}}) {
        EXPECT_EQ(play(buffer, 0), reference) << buffer << "-frame buffers";
        EXPECT_EQ(play(buffer, 3 * buffer), reference) << buffer << "-frame buffers after silence";
    }
}

// The lines `pactl list` prints of the server's playback streams that are ours.
int our_streams() {
    const std::string count =
        test::shell_output("pactl list sink-inputs 2>/dev/null | grep -c 'media.name = \"Music\"'");
    return count.empty() ? -1 : std::atoi(count.c_str());
}

struct Kind {
    const char* name;
    bool device;
    bool server;  // through a private sound server, else SDL's dummy driver
};
void PrintTo(const Kind& c, std::ostream* os) { *os << c.name; }

class OutputRest : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (GetParam().server) {
            ::unsetenv("SDL_AUDIODRIVER");
            server.emplace();
            if (!server->running()) GTEST_SKIP() << server->why_not();
        } else {
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        }
        output = GetParam().device ? kws::open_audio_device(playback, {20, true})
                                   : kws::open_silent_output(playback, kws::buffer_frames(20));
        output->prepare();
        output->settle();
        if (output->silent()) GTEST_SKIP() << "SDL's dummy audio driver opens no device here";
        ASSERT_TRUE(wait_for([&] { return !output->streaming(); }, 3s)) << "idle after opening";
    }
    void TearDown() override {
        output.reset();
        server.reset();
        ::unsetenv("SDL_AUDIODRIVER");
    }
    // True when nothing is filled for a while.
    bool resting() {
        const uint64_t before = output->buffers();
        std::this_thread::sleep_for(200ms);
        return !output->streaming() && output->buffers() == before;
    }
    bool plays_to_the_end() {
        return wait_for([&] { return playback.status() == 0xFF; }, 5s);
    }

    std::optional<test::SoundServer> server;
    kws::Playback playback{[] {}};
    std::unique_ptr<kws::AudioOutput> output;
};

TEST_P(OutputRest, SleepsUntilAPieceAndRestsAfterIt) {
    EXPECT_TRUE(resting()) << "nothing filled before the first piece";
    if (server) {
        EXPECT_EQ(our_streams(), 0) << "no stream before the first piece";
    }
    for (int round = 0; round < 2; ++round) {
        playback.start(note(24));
        EXPECT_TRUE(wait_for([&] { return output->streaming(); }, 2s)) << "round " << round;
        if (server) {
            EXPECT_EQ(our_streams(), 1) << "round " << round << ": the server plays our stream";
        }
        EXPECT_TRUE(plays_to_the_end()) << "round " << round;
        EXPECT_TRUE(wait_for([&] { return !output->streaming(); }, 3s)) << "round " << round;
        EXPECT_TRUE(resting()) << "round " << round;
        if (server) {
            EXPECT_EQ(our_streams(), 0) << "round " << round << ": the stream is gone while idle";
        }
        playback.collect();
    }
}

TEST_P(OutputRest, PieceAfterPieceKeepsPlaying) {
    playback.start(note(960));
    ASSERT_TRUE(wait_for([&] { return output->buffers() > 2; }, 2s));
    // The next piece replaces the first at once, as the player's N key does.
    playback.stop();
    playback.start(note(24));
    EXPECT_TRUE(plays_to_the_end());
    EXPECT_TRUE(wait_for([&] { return !output->streaming(); }, 3s));
}

TEST_P(OutputRest, CommandsWhileIdleAreAllTakenUp) {
    // More than the command queue holds, with nobody pulling until the first wakes the output.
    for (int i = 0; i < 200; ++i) playback.stop();
    playback.start(note(24));
    EXPECT_TRUE(plays_to_the_end());
    EXPECT_TRUE(wait_for([&] { return !output->streaming(); }, 3s));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputRest,
                         testing::Values(Kind{"silent", false, false}, Kind{"device", true, false},
                                         Kind{"sound_server", true, true}),
                         test::RowName());

// The device is looked for on the playing thread, after the driver's first call or the first
// command; without one (an audio driver SDL does not have) the music still keeps time, unheard.
struct Probe {
    const char* name;
    const char* driver;  // SDL_AUDIODRIVER
    bool prepare;        // the driver's first call comes before the first command
    bool silent;
};
void PrintTo(const Probe& c, std::ostream* os) { *os << c.name; }

class DeviceProbe : public testing::TestWithParam<Probe> {
protected:
    void TearDown() override { ::unsetenv("SDL_AUDIODRIVER"); }
    kws::Playback playback{[] {}};
};

TEST_P(DeviceProbe, AnswersOnThePlayingThreadAndThePieceKeepsTime) {
    const Probe& c = GetParam();
    ::setenv("SDL_AUDIODRIVER", c.driver, 1);
    auto output = kws::open_audio_device(playback, {20, true});
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(output->silent()) << "no answer before the driver is called";
    if (c.prepare) {
        output->prepare();
        output->settle();
        EXPECT_EQ(output->silent(), c.silent);
    }
    const auto begin = std::chrono::steady_clock::now();
    playback.start(note(24));  // a quarter of a second
    EXPECT_TRUE(wait_for([&] { return playback.status() == 0xFF; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 200ms) << "in real time";
    EXPECT_EQ(output->silent(), c.silent);
    output->settle();
}

INSTANTIATE_TEST_SUITE_P(Drivers, DeviceProbe,
                         testing::Values(Probe{"dummy", "dummy", true, false}, Probe{"missing", "nosuch", true, true},
                                         Probe{"missing_first_command", "nosuch", false, true}),
                         test::RowName());

// Samples of a raw 16-bit little-endian file.
std::vector<int16_t> read_samples(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return samples;
}

// Plays the half-second note through the audio device the environment chooses, until it rests.
void play_the_note() {
    kws::Playback playback([] {});
    auto output = kws::open_audio_device(playback, {});
    output->prepare();
    output->settle();
    ASSERT_FALSE(output->silent());
    playback.start(note(48, 2));
    EXPECT_TRUE(wait_for([&] { return playback.status() == 0xFF; }, 5s));
    EXPECT_TRUE(wait_for([&] { return !output->streaming(); }, 5s));
}

// What the device gave out is the feed's own samples for the note, from its first sample (or,
// where the recording may start late, from one of its first `late_frames`) to its last.
void expect_the_feeds_samples(const std::vector<int16_t>& heard, size_t late_frames) {
    kws::Playback playback([] {});
    kws::DeviceFeed feed(playback);
    playback.start(note(48, 2));
    std::vector<int16_t> made(2 * 4 * 44100);
    feed.fill(made.data(), made.size() / 2);
    auto first_sound = [](const std::vector<int16_t>& v) {
        size_t i = 0;
        while (i < v.size() && v[i] == 0) ++i;
        return i - i % 2;
    };
    auto last_sound = [](const std::vector<int16_t>& v) {
        size_t i = v.size();
        while (i > 0 && v[i - 1] == 0) --i;
        return i;
    };
    const size_t heard_from = first_sound(heard), made_from = first_sound(made);
    ASSERT_LT(heard_from + 128, heard.size()) << "the device played something";
    constexpr size_t compare = 2 * 64;
    auto matches_at = [&](size_t offset) {
        return std::equal(heard.begin() + static_cast<long>(heard_from),
                          heard.begin() + static_cast<long>(heard_from + compare),
                          made.begin() + static_cast<long>(offset));
    };
    size_t offset = made_from;
    while (offset <= made_from + 2 * late_frames && !matches_at(offset)) offset += 2;
    ASSERT_LE(offset, made_from + 2 * late_frames) << "it starts at the note's start";
    const size_t length = last_sound(heard) - heard_from, expected = last_sound(made) - offset;
    ASSERT_GT(expected, 2u * 44100 / 4) << "the note sounds for half a second";
    EXPECT_EQ(length, expected) << "to the note's last sample";
    EXPECT_TRUE(std::equal(heard.begin() + static_cast<long>(heard_from),
                           heard.begin() + static_cast<long>(heard_from + std::min(length, expected)),
                           made.begin() + static_cast<long>(offset)))
        << "every sample as the feed made it";
}

// The sound server's sink hears the feed's own samples. Its monitor starts a new stream's
// recording up to a mixing block (20 ms) late, after the sink has rewound to take the stream in
// at once; from there on every sample must match.
TEST(SoundServerStream, PlaysTheFeedsSamplesUnchanged) {
    ::unsetenv("SDL_AUDIODRIVER");
    test::SoundServer server;
    if (!server.running()) GTEST_SKIP() << server.why_not();
    const std::filesystem::path recording =
        std::filesystem::temp_directory_path() / ("qnkw-recording-" + std::to_string(::getpid()) + ".raw");
    ASSERT_TRUE(server.record(recording));
    play_the_note();
    std::this_thread::sleep_for(200ms);
    server.stop_recording();
    const std::vector<int16_t> heard = read_samples(recording);
    std::filesystem::remove(recording);
    expect_the_feeds_samples(heard, 44100 / 20);
}

// SDL2's disk driver writes what its device was given: the same samples, from the first.
TEST(SdlDevice, PlaysTheFeedsSamplesUnchanged) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qnkw-disk-" + std::to_string(::getpid()) + ".raw");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    play_the_note();
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
    const std::vector<int16_t> heard = read_samples(file);
    std::filesystem::remove(file);
    expect_the_feeds_samples(heard, 0);
}

// A sound server that takes the connection and then says nothing (a socket that listens and is
// never read) is given up after a while: the music keeps time unheard, and SDL2, which would wait
// for the same server for ever, is not asked.
TEST(SoundServerStream, AServerThatNeverAnswersIsGivenUp) {
    ::unsetenv("SDL_AUDIODRIVER");
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qnkw-mute-" + std::to_string(::getpid()) + ".sock")).string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string before = saved ? saved : "";
    ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
    {
        kws::Playback playback([] {});
        auto output = kws::open_audio_device(playback, {});
        output->prepare();
        output->settle();
        EXPECT_TRUE(output->silent());
        playback.start(note(24));
        EXPECT_TRUE(wait_for([&] { return playback.status() == 0xFF; }, 5s)) << "the piece keeps time unheard";
    }
    if (saved)
        ::setenv("PULSE_SERVER", before.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    ::close(fd);
    ::unlink(path.c_str());
}

}  // namespace
