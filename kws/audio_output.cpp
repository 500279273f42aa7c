// The audio device (the sound server's stream or SDL2's) and the silent real-time timer: one keeper thread opens and
// closes the device, or keeps time itself, and sleeps while nothing plays.
#include "kws/audio_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kws/audio_device.h"

namespace kws {

size_t buffer_frames(uint32_t ms) {
    const uint64_t want = uint64_t{ms} * DeviceFeed::device_rate / 1000;
    auto distance = [want](uint64_t f) { return f > want ? f - want : want - f; };
    size_t best = 256;
    for (size_t f = 512; f <= 16384; f *= 2)
        if (distance(f) < distance(best)) best = f;
    return best;
}

uint32_t buffer_ms_from_env() {
    const char* text = std::getenv("QNKW_AUDIO_BUFFER");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const unsigned long ms = std::strtoul(text, &end, 10);
    if (*end != '\0' || text[0] == '-' || ms < 1 || ms > 1000) return 0;
    return static_cast<uint32_t>(ms);
}

// The resampler starts at the driver's lowest rate so that its filter for going up, the
// same for every rate below the device's, is made here and not on the playing thread.
DeviceFeed::DeviceFeed(Playback& playback) : playback_(playback), resampler_(rate_of(6), device_rate) {
    resampler_.set_rates(device_rate, device_rate);
}

void DeviceFeed::fill(int16_t* out, size_t frames) {
    size_t done = 0;
    while (done < frames) {
        const size_t ready = std::min({resampler_.available(), frames - done, chunk});
        if (ready == 0) {
            const size_t want = std::clamp<size_t>(resampler_.input_needed(frames - done), 1, chunk);
            // A rate out of the resampler's range would be no piece of the driver's: it plays
            // at the nearest one rather than not at all.
            const uint32_t rate =
                std::clamp(playback_.pull(piece_, want), chips::Resampler::min_rate, chips::Resampler::max_rate);
            if (rate != resampler_.in_rate()) resampler_.set_rates(rate, device_rate);
            for (size_t i = 0; i < 2 * want; ++i) wide_[i] = piece_[i];
            resampler_.push(wide_, want);
            continue;
        }
        resampler_.pull(wide_, ready);
        for (size_t i = 0; i < 2 * ready; ++i)
            out[2 * done + i] = static_cast<int16_t>(std::clamp<int32_t>(wide_[i], INT16_MIN, INT16_MAX));
        done += ready;
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// How long the feed stays quiet before the device is let go, at least: the last sound has left
// the device's and the sound server's buffers by then, and a piece started at once keeps it open.
constexpr uint32_t device_rest_ms = 500;

class PacedOutput final : public AudioOutput {
public:
    PacedOutput(Playback& playback, size_t frames, bool device, AudioSettings settings = {})
        : playback_(playback),
          frames_(frames),
          want_device_(device),
          settings_(settings),
          buffer_(2 * frames),
          rest_frames_(frames),
          held_frames_(frames) {}

    void start() {
        playback_.set_wake([this] { wake(); });
    }

    ~PacedOutput() override {
        playback_.set_wake(nullptr);
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_);
                quit_ = true;
            }
            cv_.notify_all();
            thread_.join();
        }
    }

    bool streaming() const override { return streaming_.load(); }
    uint64_t buffers() const override { return buffers_.load(std::memory_order_relaxed); }

    uint64_t unheard_frames() const override {
        const int64_t at = filled_at_us_.load(std::memory_order_relaxed);
        if (at == 0 || !streaming_.load(std::memory_order_relaxed)) return 0;
        const int64_t since = std::max<int64_t>(0, now_us() - at);
        const uint64_t heard = static_cast<uint64_t>(since) * DeviceFeed::device_rate / 1000000;
        const uint64_t held = held_frames_.load(std::memory_order_relaxed);
        return heard >= held ? 0 : held - heard;
    }

    void prepare() override {
        if (prepare_sent_) return;
        prepare_sent_ = true;
        start_keeper();
        {
            std::lock_guard<std::mutex> lock(m_);
            prepare_ = true;
        }
        cv_.notify_one();
    }

    bool silent() const override { return silent_.load(std::memory_order_acquire); }

    void settle() override {
        std::unique_lock<std::mutex> lock(m_);
        ready_cv_.wait(lock, [this] { return quit_ || (!prepare_ && !readying_); });
    }

private:
    // The sound server's stream, else SDL's device, without opening either: a stream opened only
    // to be closed would cost a start-up its set-up and the wait for its closing. The libraries
    // report a missing server or card on standard error, which may be the player's screen: keep
    // them quiet meanwhile (a line of the program's thread then is lost too).
    std::unique_ptr<AudioDevice> find_device() const {
        const int saved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
        // An SDL audio driver named in the environment is a choice of SDL's device.
        std::unique_ptr<AudioDevice> found;
        bool stuck = false;
        if (settings_.sound_server && !std::getenv("SDL_AUDIODRIVER"))
            found = connect_sound_server(settings_.ms_or(server_buffer_ms), stuck);
        // SDL2 would look for the same server first, and wait for a stuck one for ever.
        if (!found && !stuck) found = find_sdl_device(frames_);
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
        return found;
    }

    // On the keeper, once: the feed made and the device looked for. Its filters take milliseconds
    // to design and the sound library tens to start: not at start, where a player that only
    // prints its usage would wait for them, and not on the device's thread.
    void get_ready(std::unique_lock<std::mutex>& lock) {
        if (feed_) return;
        readying_ = true;
        lock.unlock();
        feed_.emplace(playback_);
        std::unique_ptr<AudioDevice> found = want_device_ ? find_device() : nullptr;
        lock.lock();
        device_ = std::move(found);
        if (device_) {
            held_frames_.store(device_->held_frames(), std::memory_order_relaxed);
            rest_frames_ =
                std::max<size_t>(2 * device_->held_frames(), DeviceFeed::device_rate * device_rest_ms / 1000);
        }
        silent_.store(want_device_ && !device_, std::memory_order_release);
        readying_ = false;
        ready_cv_.notify_all();
    }

    // The keeper starts with the driver's first call or the first command: a player that exits
    // before either (one that prints its usage) neither starts nor joins it.
    void start_keeper() {
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }

    // The program's thread, after it queued a command.
    void wake() {
        start_keeper();
        {
            std::lock_guard<std::mutex> lock(m_);
            wake_ = true;
            command_ = true;
        }
        cv_.notify_one();
    }

    static int64_t now_us() {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    }

    // One buffer from the feed, on the playing thread; true once the feed has been quiet for
    // rest_frames_.
    bool fill(int16_t* out, size_t frames) {
        const bool was_quiet = playback_.quiet();
        feed_->fill(out, frames);
        filled_at_us_.store(now_us(), std::memory_order_relaxed);
        buffers_.fetch_add(1, std::memory_order_relaxed);
        quiet_frames_ = was_quiet ? quiet_frames_ + frames : 0;
        return quiet_frames_ >= rest_frames_;
    }

    static void device_fill(void* self, int16_t* out, size_t frames) {
        auto* me = static_cast<PacedOutput*>(self);
        // Resting, the device waits for the keeper to close it: a command that comes now is
        // left for the next stream, which plays the piece from its first sample.
        if (me->resting_.load(std::memory_order_acquire)) {
            std::memset(out, 0, frames * 4);
            return;
        }
        if (!me->fill(out, frames)) return;
        std::lock_guard<std::mutex> lock(me->m_);
        // Under the lock: a command queued before it is seen here, one queued after it wakes the keeper.
        if (!me->playback_.quiet()) return;
        me->resting_.store(true, std::memory_order_release);
        me->wake_ = false;
        me->rest_ = true;
        me->cv_.notify_one();
    }

    static void device_lost(void* self) {
        auto* me = static_cast<PacedOutput*>(self);
        std::lock_guard<std::mutex> lock(me->m_);
        me->lost_ = true;
        me->cv_.notify_one();
    }

    void run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] {
                return quit_ || rest_ || lost_ || prepare_ || (command_ && open_) || (wake_ && !open_);
            });
            if (quit_) break;
            if (lost_) {
                // The server went away in the middle: the music goes on unheard.
                lost_ = false;
                close_device(lock);
                release_device(lock);
                silent_.store(true, std::memory_order_release);
                rest_frames_ = frames_;
                held_frames_.store(frames_, std::memory_order_relaxed);
                if (!playback_.quiet()) pace(lock);
                continue;
            }
            if (rest_) {
                rest_ = false;
                if (wake_) {
                    // A command came after the device began to rest: it plays on.
                    wake_ = false;
                    resting_.store(false, std::memory_order_release);
                    continue;
                }
                close_device(lock);
                continue;
            }
            if (command_ && open_) {
                command_ = false;
                lock.unlock();
                // A start or a stop not yet taken is heard at once, not after what the stream holds.
                device_->drop_unheard([this] { return playback_.start_or_stop_waits(); });
                lock.lock();
                continue;
            }
            command_ = false;
            prepare_ = false;
            get_ready(lock);
            if (quit_) break;
            if (!wake_ || open_) continue;
            wake_ = false;
            if (device_ && open_device(lock)) continue;
            pace(lock);
        }
        close_device(lock);
        release_device(lock);
    }

    bool open_device(std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        quiet_frames_ = 0;  // no fill runs while no stream is open
        resting_.store(false, std::memory_order_release);
        const bool opened = device_->open({&PacedOutput::device_fill, &PacedOutput::device_lost, this});
        lock.lock();
        open_ = opened;
        streaming_ = opened;
        return opened;
    }

    void close_device(std::unique_lock<std::mutex>& lock) {
        if (!open_) return;
        // The device waits for its thread, whose fill may want the lock.
        lock.unlock();
        device_->close();
        lock.lock();
        open_ = false;
        streaming_ = false;
    }

    // Lets the device go, its thread too; not under the lock, which that thread's last fill may want.
    void release_device(std::unique_lock<std::mutex>& lock) {
        std::unique_ptr<AudioDevice> gone = std::move(device_);
        lock.unlock();
        gone.reset();
        lock.lock();
    }

    // Keeps time without a device, filling one buffer a wake-up, until the feed rests.
    void pace(std::unique_lock<std::mutex>& lock) {
        streaming_ = true;
        quiet_frames_ = 0;
        Clock::time_point begin = Clock::now();
        uint64_t done = 0;
        for (;;) {
            lock.unlock();
            const bool rest = fill(buffer_.data(), frames_);
            lock.lock();
            done += frames_;
            if (quit_) break;
            if (rest && playback_.quiet()) {
                wake_ = false;
                break;
            }
            const auto due = begin + std::chrono::microseconds(done * 1000000 / DeviceFeed::device_rate);
            // After a long stall (a suspended host) the music resumes rather than racing ahead.
            if (Clock::now() > due + std::chrono::seconds(2)) {
                begin = Clock::now();
                done = 0;
                continue;
            }
            if (cv_.wait_until(lock, due, [this] { return quit_; })) break;
        }
        command_ = false;
        streaming_ = false;
    }

    Playback& playback_;
    std::optional<DeviceFeed> feed_;  // made by the keeper when the first command comes
    const size_t frames_;             // of the silent timer
    const bool want_device_;
    const AudioSettings settings_;
    std::vector<int16_t> buffer_;
    size_t rest_frames_;  // the keeper's, set before anything plays
    // What a fill leaves between itself and the ear: the device's, or one buffer of the timer's.
    std::atomic<size_t> held_frames_;
    std::unique_ptr<AudioDevice> device_;  // the keeper's: found by get_ready, closed by run
    bool prepare_sent_ = false;            // the program's

    // Under m_.
    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable ready_cv_;  // the program's thread in settle()
    bool wake_ = false;                 // a command was queued since the playing side last found the feed quiet
    bool command_ = false;              // a command was queued since the keeper last looked
    bool rest_ = false;                 // the device has been quiet long enough to close
    bool lost_ = false;                 // the device's stream broke
    bool quit_ = false;
    bool prepare_ = false;   // the program has called the driver
    bool readying_ = false;  // the keeper is getting ready
    bool open_ = false;      // device_ streams

    // The playing side's (the device's thread or the keeper's, never both).
    size_t quiet_frames_ = 0;

    std::atomic<bool> silent_{false};
    std::atomic<bool> resting_{false};
    std::atomic<bool> streaming_{false};
    std::atomic<uint64_t> buffers_{0};
    std::atomic<int64_t> filled_at_us_{0};  // steady clock, of the last fill
    std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioOutput> open_audio_device(Playback& playback, const AudioSettings& settings) {
    auto out = std::make_unique<PacedOutput>(playback, buffer_frames(settings.ms_or(sdl_buffer_ms)), true, settings);
    out->start();
    return out;
}

std::unique_ptr<AudioOutput> open_silent_output(Playback& playback, size_t buffer_frames) {
    auto out = std::make_unique<PacedOutput>(playback, buffer_frames, false);
    out->start();
    return out;
}

}  // namespace kws
