// Hands pieces from the program's thread to the thread that plays them (the driver's
// "interrupt"): commands go one way and finished sessions come back, both lock-free, so
// the audio thread never waits, allocates or frees.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "kws/session.h"
#include "kws/spsc_ring.h"

namespace kws {

class Playback {
public:
    explicit Playback(std::function<void()> on_change);
    ~Playback();  // call only once the playing thread has stopped

    // --- the program's thread ---
    void start(std::unique_ptr<Session> session);
    void stop();
    void fade(uint32_t ms);
    uint8_t status() const;  // FFh nothing plays, else the loop count (at most FEh)
    // The session last started while it may still play, for reading its channel state; null after stop.
    const Session* current() const { return last_started_; }
    void collect();  // frees sessions the playing thread has let go
    // Called after each command is queued, so that a playing side resting while quiet comes
    // to take it; the output that pulls sets it and clears it before it goes.
    void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

    // --- the playing thread ---
    // Fills `frames` frames at the rate of the session playing; gives that rate (44100 when none).
    uint32_t pull(int16_t* out, size_t frames);
    // Nothing sounds and no command waits: pulling would only give silence.
    bool quiet() const { return (!playing_ || playing_->finished()) && commands_.empty(); }
    // A start or a stop has been queued and not yet taken by pull() while a piece still sounds:
    // what the playing side made of it is no longer wanted. The end of a piece that has finished
    // (its last notes dying away, the end of a fade) is still to be heard, next piece or not. Any
    // thread, with the playing side held off.
    bool start_or_stop_waits() const {
        return starts_and_stops_sent_.load(std::memory_order_acquire) !=
                   starts_and_stops_taken_.load(std::memory_order_acquire) &&
               playing_ && !playing_->finished();
    }

private:
    enum class Op : uint8_t { start, stop, fade };
    struct Command {
        Op op = Op::stop;
        Session* session = nullptr;
        uint32_t arg = 0;
        uint32_t generation = 0;
    };
    void send(const Command& c);
    void apply_commands();
    void publish(bool playing, uint32_t loops);

    std::function<void()> on_change_;
    std::function<void()> wake_;
    SpscRing<Command, 64> commands_;
    SpscRing<Session*, 128> retired_;

    // Program side.
    uint32_t generation_ = 0;
    bool expect_playing_ = false;
    bool fade_sent_ = false;
    Session* last_started_ = nullptr;

    // Playing side.
    Session* playing_ = nullptr;
    uint32_t playing_generation_ = 0;
    uint64_t last_status_ = UINT64_MAX;

    std::atomic<uint32_t> starts_and_stops_sent_{0};   // the program's
    std::atomic<uint32_t> starts_and_stops_taken_{0};  // the playing side's

    // generation << 32 | playing << 16 | loop count
    std::atomic<uint64_t> status_{0};
};

}  // namespace kws
