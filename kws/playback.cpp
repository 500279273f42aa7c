// The lock-free hand-over between the program's thread and the playing thread.
#include "kws/playback.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kws {

Playback::Playback(std::function<void()> on_change) : on_change_(std::move(on_change)) {}

Playback::~Playback() {
    Command c;
    while (commands_.pop(c)) delete c.session;
    Session* s = nullptr;
    while (retired_.pop(s)) delete s;
    delete playing_;
}

void Playback::send(const Command& c) {
    collect();
    // The playing thread empties the queue once a buffer; a full queue means it is busy for a
    // moment, so wait rather than lose a start or stop.
    for (int tries = 0; !commands_.push(c); ++tries) {
        if (tries > 2000) {
            delete c.session;
            return;
        }
        if (wake_) wake_();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        collect();
    }
    if (c.op != Op::fade) starts_and_stops_sent_.fetch_add(1, std::memory_order_release);
    if (wake_) wake_();
}

void Playback::start(std::unique_ptr<Session> session) {
    Session* s = session.release();
    last_started_ = s;
    expect_playing_ = true;
    fade_sent_ = false;
    send({Op::start, s, 0, ++generation_});
}

void Playback::stop() {
    last_started_ = nullptr;
    expect_playing_ = false;
    send({Op::stop, nullptr, 0, ++generation_});
}

void Playback::fade(uint32_t ms) {
    // The program repeats its request on every pass: one is enough, and a fade under way stays.
    if (!expect_playing_ || fade_sent_) return;
    fade_sent_ = true;
    send({Op::fade, nullptr, ms, generation_});
}

uint8_t Playback::status() const {
    const uint64_t s = status_.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(s >> 32) != generation_) return expect_playing_ ? 0 : 0xFF;
    if (!(s & 0x10000)) return 0xFF;
    return static_cast<uint8_t>(std::min<uint64_t>(s & 0xFFFF, 0xFE));
}

void Playback::collect() {
    Session* s = nullptr;
    while (retired_.pop(s)) {
        if (s == last_started_) last_started_ = nullptr;
        delete s;
    }
}

void Playback::publish(bool playing, uint32_t loops) {
    const uint64_t s = static_cast<uint64_t>(playing_generation_) << 32 | (playing ? 0x10000u : 0u) |
                       std::min<uint32_t>(loops, 0xFFFF);
    if (s == last_status_) return;
    last_status_ = s;
    status_.store(s, std::memory_order_release);
    if (on_change_) on_change_();
}

void Playback::apply_commands() {
    Command c;
    while (commands_.pop(c)) {
        switch (c.op) {
        case Op::start:
        case Op::stop:
            // The ring back is twice the size of the command ring, so it has room.
            if (playing_ && !retired_.push(playing_)) delete playing_;
            playing_ = c.session;
            playing_generation_ = c.generation;
            starts_and_stops_taken_.fetch_add(1, std::memory_order_release);
            break;
        case Op::fade:
            if (playing_ && c.generation == playing_generation_)
                playing_->fade(static_cast<uint32_t>(static_cast<uint64_t>(c.arg) * playing_->rate() / 1000));
            break;
        }
    }
}

uint32_t Playback::pull(int16_t* out, size_t frames) {
    apply_commands();
    if (!playing_) {
        std::fill(out, out + 2 * frames, int16_t{0});
        publish(false, 0);
        return 44100;
    }
    playing_->render(out, frames);
    publish(!playing_->finished(), playing_->loop_count());
    return playing_->rate();
}

}  // namespace kws
